#include "request_id.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace brisel::console {

namespace {

// The reader's own tree builder, watching for the top-level "id": of a number with a fraction
// or an exponent (or beyond 64 bits) the reader hands over the text it saw. An integer it
// holds writes back as its text (JSON has no leading zeros and no "+"), but for a 0, which may
// have been "-0"; and a number beyond the reader's range stops it. Those two are left to the
// tokens (id_numbers).
class IdKeeper : public nlohmann::detail::json_sax_dom_parser<SortedJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<SortedJson>;

 public:
  IdKeeper(SortedJson& root, std::optional<std::string>& id_text) : Base(root), id_text_(id_text) {}

  // The id is a 0 or a number beyond the reader's range: its text is to be found in the line.
  bool id_unread() const { return zero_id_ || overflow_id_; }
  // The reading stopped at the id's number.
  bool stopped_at_id() const { return overflow_id_; }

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
  bool number_integer(std::int64_t v) {
    if (at_id_ && v == 0) zero_id_ = true;
    return value_seen(Base::number_integer(v));
  }
  bool number_unsigned(std::uint64_t v) {
    if (at_id_ && v == 0) zero_id_ = true;
    return value_seen(Base::number_unsigned(v));
  }
  bool null() { return value_seen(Base::null()); }
  bool boolean(bool v) { return value_seen(Base::boolean(v)); }
  bool string(std::string& v) { return value_seen(Base::string(v)); }
  bool binary(SortedJson::binary_t& v) { return value_seen(Base::binary(v)); }

  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    // 406: a number beyond the double range. The id's value is never used: not a failure.
    if (at_id_ && e.id == 406) {
      overflow_id_ = true;
      return false;
    }
    return Base::parse_error(at, token, e);
  }

 private:
  bool value_seen(bool go_on) {
    if (at_id_) id_text_.reset();
    at_id_ = false;
    return go_on;
  }
  std::optional<std::string>& id_text_;
  int depth_ = 0;
  bool at_id_ = false;
  bool zero_id_ = false;
  bool overflow_id_ = false;
};

using Adapter = decltype(nlohmann::detail::input_adapter(std::declval<const char*>(),
                                                         std::declval<const char*>()));
using Lexer = nlohmann::detail::lexer<SortedJson, Adapter>;
using Token = Lexer::token_type;

struct IdNumber {
  size_t at = 0;
  size_t size = 0;
};

bool is_number(Token t) {
  return t == Token::value_unsigned || t == Token::value_integer || t == Token::value_float;
}

// The top-level "id" members that are numbers, where they stand in the line, by the reader's
// own tokens (the keys and numbers it reads), and whether the last "id", the one the object
// keeps, is one. Stops at the first token the reader refuses: the parse then says why.
std::vector<IdNumber> id_numbers(const std::string& line, bool& last_is_number) {
  std::vector<IdNumber> out;
  last_is_number = false;
  Lexer lexer(nlohmann::detail::input_adapter(line.data(), line.data() + line.size()));
  size_t depth = 0;
  bool key_next = false;  // in the top-level object, where a key stands
  bool id_next = false;   // the next value is the top-level "id"'s
  for (;;) {
    const Token t = lexer.scan();
    if (t == Token::parse_error || t == Token::end_of_input) return out;
    if (depth == 1 && id_next && t != Token::name_separator) {
      id_next = false;
      last_is_number = false;
      if (is_number(t)) {
        // The reader has read up to the number's end, and kept what it read of it.
        const std::string text = lexer.get_token_string();
        const size_t end = lexer.get_position().chars_read_total;
        if (end >= text.size() && line.compare(end - text.size(), text.size(), text) == 0) {
          out.push_back({end - text.size(), text.size()});
          last_is_number = true;
        }
      }
    }
    switch (t) {
      case Token::begin_object:
      case Token::begin_array:
        if (depth == 0 && t != Token::begin_object) return out;
        key_next = ++depth == 1;
        break;
      case Token::end_object:
      case Token::end_array:
        if (--depth == 0) return out;
        key_next = false;
        break;
      case Token::value_separator:
        key_next = depth == 1;
        break;
      case Token::value_string:
        if (key_next) id_next = lexer.get_string() == "id";
        key_next = false;
        break;
      default:
        if (depth == 0) return out;
        break;
    }
  }
}

}  // namespace

RequestLine read_request_line(std::string& line) {
  RequestLine out;
  IdKeeper sax(out.value, out.number_id_text);
  SortedJson::sax_parse(line, &sax);
  if (!sax.id_unread()) return out;
  bool last_is_number = false;
  const std::vector<IdNumber> ids = id_numbers(line, last_is_number);
  out.number_id_text.reset();
  if (last_is_number) out.number_id_text = line.substr(ids.back().at, ids.back().size);
  if (sax.stopped_at_id()) {
    // The line again, each id's number a 0 of its width (nothing else moves in the line).
    for (const IdNumber& id : ids) {
      line[id.at] = '0';
      line.replace(id.at + 1, id.size - 1, id.size - 1, ' ');
    }
    out.value = SortedJson::parse(line);
  }
  return out;
}

}  // namespace brisel::console
