#include "request_id.h"

namespace brisel::console {

namespace {

// The reader's own tree builder, watching for the top-level "id": of a number it is not sure
// to write back the same, the text the reader saw is kept.
class IdKeeper : public nlohmann::detail::json_sax_dom_parser<SortedJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<SortedJson>;

 public:
  IdKeeper(SortedJson& root, std::optional<std::string>& id_text) : Base(root), id_text_(id_text) {}

  bool start_object(std::size_t n) {
    value_seen(true);
    ++depth_;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    at_id_ = false;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    value_seen(true);
    ++depth_;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    at_id_ = false;
    return Base::end_array();
  }
  bool key(std::string& k) {
    at_id_ = depth_ == 1 && k == "id";
    return Base::key(k);
  }
  bool number_float(double v, const std::string& text) {
    if (at_id_) id_text_ = text;  // a later "id" (a key given twice) replaces it, as its value does
    at_id_ = false;
    return Base::number_float(v, text);
  }
  bool null() { return value_seen(Base::null()); }
  bool boolean(bool v) { return value_seen(Base::boolean(v)); }
  bool number_integer(std::int64_t v) { return value_seen(Base::number_integer(v)); }
  bool number_unsigned(std::uint64_t v) { return value_seen(Base::number_unsigned(v)); }
  bool string(std::string& v) { return value_seen(Base::string(v)); }
  bool binary(SortedJson::binary_t& v) { return value_seen(Base::binary(v)); }

 private:
  bool value_seen(bool go_on) {
    if (at_id_) id_text_.reset();
    at_id_ = false;
    return go_on;
  }
  std::optional<std::string>& id_text_;
  int depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

RequestLine read_request_line(std::string_view line) {
  RequestLine out;
  IdKeeper sax(out.value, out.number_id_text);
  SortedJson::sax_parse(line, &sax);
  return out;
}

}  // namespace brisel::console
