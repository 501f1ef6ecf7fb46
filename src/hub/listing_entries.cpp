/*
 * Decides which tree-listing entries are kept and whether a kept one can be shown as a file, for
 * two entry forms: a parsed Json value and a JsonElement read as text. Each form is wrapped in an
 * adapter (ParsedEntry, ReadEntry) offering the same is_object, empty, text and size calls, so the
 * templates keep_entry and unfit_entry apply identical rules to both. tree_entry_left_out runs
 * keep_entry first, then unfit_entry.
 */
#include "hub/listing_entries.h"

#include "json/json_read.h"

namespace brisel {

namespace {

// Integer sizes only: an unsigned one is compared directly, and a signed one is also refused when
// negative, so -1 fails and 4096 fits.
bool size_fits(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= kMaxEntrySize;
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    return n >= 0 && static_cast<uint64_t>(n) <= kMaxEntrySize;
  }
  return false;  // fractions, texts and the like
}

// The same test on a member read as text, by its recorded type and the matching number field.
bool size_fits(const JsonMember& m) {
  switch (m.type) {
    case Json::value_t::number_unsigned:
      return m.unsigned_number <= kMaxEntrySize;
    case Json::value_t::number_integer:
      return m.integer_number >= 0 && static_cast<uint64_t>(m.integer_number) <= kMaxEntrySize;
    default:
      return false;  // fractions, texts and the like
  }
}

// An entry as the rules below ask about it: a parsed value, or an element read as text.
struct ParsedEntry {
  const Json& v;
  bool is_object() const { return v.is_object(); }
  bool empty() const { return v.empty(); }
  std::optional<std::string_view> text(const char* key) const {
    auto m = v.find(key);
    if (m == v.end() || !m->is_string()) return std::nullopt;
    return std::string_view(m->get_ref<const std::string&>());
  }
  // Nothing when there is no such member; else whether it is a size that fits.
  std::optional<bool> size(const char* key) const {
    auto m = v.find(key);
    if (m == v.end()) return std::nullopt;
    return size_fits(*m);
  }
  std::optional<bool> size(const char* outer, const char* key) const {
    auto o = v.find(outer);
    if (o == v.end() || !o->is_object()) return std::nullopt;
    auto m = o->find(key);
    if (m == o->end()) return std::nullopt;
    return size_fits(*m);
  }
};

// The members the rules ask about are found in one pass over the element's members; of equal
// keys the last one counts, as JsonElement::member finds it.
struct ReadEntry {
  explicit ReadEntry(const JsonElement& element) : e(element) {
    // -2 matches no member's parent, since top-level members have parent -1, so no "size" is taken
    // as the lfs size before an "lfs" key is seen.
    int lfs = -2;  // the place of the last "lfs" member
    for (size_t k = 0; k < e.members(); ++k) {
      const std::string_view key = e.member_key(k);
      const JsonMember& v = e.member_value(k);
      if (e.member_parent(k) == -1) {
        if (key == "type") {
          type = &v;
        } else if (key == "path") {
          path = &v;
        } else if (key == "size") {
          size_ = &v;
        } else if (key == "lfs") {
          lfs = static_cast<int>(k);
          // A later "lfs" member replaces the earlier one: its size is forgotten and only children
          // of the last one count.
          lfs_size = nullptr;
        }
      } else if (e.member_parent(k) == lfs && key == "size") {
        lfs_size = &v;
      }
    }
  }
  const JsonElement& e;
  const JsonMember* type = nullptr;
  const JsonMember* path = nullptr;
  const JsonMember* size_ = nullptr;
  const JsonMember* lfs_size = nullptr;

  bool is_object() const { return e.is_object(); }
  bool empty() const { return e.empty(); }
  std::optional<std::string_view> text(std::string_view key) const {
    // Keys found in the constructor's pass come from the stored pointers; any other key falls back
    // to a lookup.
    const JsonMember* m = key == "type" ? type : key == "path" ? path : e.member(key);
    if (!m || m->type != Json::value_t::string) return std::nullopt;
    return m->string;
  }
  std::optional<bool> size(std::string_view key) const {
    const JsonMember* m = key == "size" ? size_ : e.member(key);
    if (!m) return std::nullopt;
    return size_fits(*m);
  }
  std::optional<bool> size(std::string_view outer, std::string_view key) const {
    const JsonMember* m = outer == "lfs" && key == "size" ? lfs_size : e.member(outer, key);
    if (!m) return std::nullopt;
    return size_fits(*m);
  }
};

template <class Entry>
bool keep_entry(const Entry& entry) {
  // Non-objects and empty objects are kept here so that unfit_entry reports them ("not an object",
  // "no path").
  if (!entry.is_object() || entry.empty()) return true;
  if (auto t = entry.text("type"); t && *t == "directory") return false;
  if (auto path = entry.text("path")) {
    static constexpr std::string_view kName = ".gitattributes", kNested = "/.gitattributes";
    if (*path == kName) return false;
    // The suffix test catches any nested copy: "a/.gitattributes" is dropped, "a.gitattributes" is
    // kept.
    if (path->size() >= kNested.size() && path->substr(path->size() - kNested.size()) == kNested)
      return false;
  }
  return true;
}

template <class Entry>
std::optional<std::string_view> unfit_entry(const Entry& entry) {
  if (!entry.is_object()) return "not an object";
  auto path = entry.text("path");
  if (!path || path->empty()) return "no path";
  // A missing size gives nothing and passes; only a present size that does not fit is refused.
  if (auto fits = entry.size("size"); fits && !*fits) return "bad size";
  if (auto fits = entry.size("lfs", "size"); fits && !*fits) return "bad size";
  return std::nullopt;
}

}  // namespace

bool keep_tree_entry(const Json& entry) {
  return keep_entry(ParsedEntry{entry});
}

bool keep_tree_entry(const JsonElement& entry) {
  return keep_entry(ReadEntry{entry});
}

std::optional<std::string_view> unfit_file_entry(const Json& entry) {
  return unfit_entry(ParsedEntry{entry});
}

std::optional<std::string_view> unfit_file_entry(const JsonElement& entry) {
  return unfit_entry(ReadEntry{entry});
}

std::optional<std::string_view> tree_entry_left_out(const Json& entry) {
  const ParsedEntry e{entry};
  // An empty but present reason: left out without a log line.
  if (!keep_entry(e)) return std::string_view();
  return unfit_entry(e);
}

std::optional<std::string_view> tree_entry_left_out(const JsonElement& entry) {
  const ReadEntry e{entry};
  if (!keep_entry(e)) return std::string_view();
  return unfit_entry(e);
}

std::string entry_for_log(std::string_view text) {
  // 201 bytes are taken so that a text longer than 200 is told apart from one of exactly 200.
  std::string t(text.substr(0, 201));
  if (t.size() <= 200) return t;
  size_t cut = 200;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  t.resize(cut);
  return t + "...";
}

}  // namespace brisel
