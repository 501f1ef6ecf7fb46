#include "json/json_read.h"

#include "json/json_write.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brisel {

Json JsonMember::number() const {
  switch (type) {
    case Json::value_t::number_unsigned:
      return Json(unsigned_number);
    case Json::value_t::number_integer:
      return Json(integer_number);
    case Json::value_t::number_float:
      return Json(float_number);
    default:
      return Json();
  }
}

int JsonElement::find(int parent, std::string_view name) const {
  for (size_t k = members_.size(); k-- > 0;) {
    const Member& m = members_[k];
    if (m.parent == parent && m.key_size == name.size() && key(m) == name)
      return static_cast<int>(k);
  }
  return -1;
}

const JsonMember* JsonElement::member(std::string_view key) const {
  int k = find(-1, key);
  return k < 0 ? nullptr : &members_[k].value;
}

const JsonMember* JsonElement::member(std::string_view outer, std::string_view key) const {
  int o = find(-1, outer);
  if (o < 0 || members_[o].value.type != Json::value_t::object) return nullptr;
  int k = find(o, key);
  return k < 0 ? nullptr : &members_[k].value;
}

namespace {

// Key order: bytes compared as unsigned, as std::string orders them. Keys of one object mostly
// differ in their first byte, which is looked at before a call to compare the rest.
bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0])
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Copies `n` bytes in pieces of fixed size, which the compiler writes inline: keys and values
// are mostly a few dozen bytes, too short to be worth a call.
inline void copy_bytes(char* to, const char* from, size_t n) {
  if (n >= 16) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16) std::memcpy(to + k, from + k, 16);
    if (k < n) std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// The first byte from `at` on that a string cannot hold as it stands (a quote, a backslash, a
// control character, a byte outside ASCII), or the text's end. Sixteen or eight bytes at a
// time: the hashes and paths of a listing are most of its bytes.
size_t plain_run_end(std::string_view s, size_t at) {
  const char* p = s.data();
  const size_t n = s.size();
#ifdef __SSE2__
  {
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(0x20);
    for (; at + 16 <= n; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      // Signed bytes: below 0x20 is a control character or, negative, a byte above 0x7F.
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                       _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(hit))
        return at + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; at + 8 <= n; at += 8) {
      uint64_t w;
      std::memcpy(&w, p + at, 8);
      const uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
      // The high bit of each byte that is a quote, a backslash, below 0x20 or itself high; a
      // borrow can mark a byte falsely only above a byte rightly marked.
      const uint64_t hit = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                            ((w - kOnes * 0x20) & ~w) | w) &
                           kHighs;
      if (hit) return at + static_cast<size_t>(std::countr_zero(hit)) / 8;
    }
  }
  for (; at < n; ++at) {
    const auto c = static_cast<unsigned char>(p[at]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return at;
  }
  return n;
}

}  // namespace

// The reader of read_sorted_json_array: the strict reader's steps (any text it refuses is
// refused here too), but each value is written as text at once. An object is written once its
// members are read, in the order of their keys: the values that read as they stand (plain
// strings and integers, nearly all of a listing) are taken from the text read, the others
// from a buffer of the object's depth where they were written. Buffers are kept from one
// element to the next, so a page of a thousand entries allocates next to nothing.
class JsonArrayReader {
 public:
  JsonArrayReader(std::string_view text, size_t max_depth, std::string& out)
      : c_(text, max_depth), max_depth_(max_depth), out_(out) {
    el_.read_ = text;
  }

  bool run(const std::function<bool(const JsonElement&)>& keep) {
    if (max_depth_ < 1 || c_.next() != '[') return false;
    c_.bump();
    if (c_.next() == ']') {
      c_.bump();
    } else {
      bool any = false;
      for (;;) {
        const size_t before = out_.size();
        if (any) out_ += ',';
        const size_t start = out_.size();
        el_.members_.clear();
        el_.bytes_.clear();
        el_.self_ = JsonMember();
        el_.repeated_key_ = false;
        const int first = c_.next();
        const size_t source_at = c_.offset();
        const bool flat = first == '{' && flat_element();
        if (!flat && !value(out_, 1, -1, &el_.self_)) return false;
        el_.source_ = c_.text().substr(source_at, c_.offset() - source_at);
        if (!flat) {  // where the strings stand is known now that bytes_ grows no more
          for (auto& m : el_.members_)
            if (m.value.type == Json::value_t::string)
              m.value.string = (m.string_in_bytes ? std::string_view(el_.bytes_) : c_.text())
                                   .substr(m.string_at, m.string_size);
        }
        el_.text_ = std::string_view(out_).substr(start);
        if (keep(el_))
          any = true;
        else
          out_.resize(before);
        const int c = c_.next();
        if (c == ',') {
          c_.bump();
          continue;
        }
        if (c == ']') {
          c_.bump();
          break;
        }
        return c_.fail("expected `,` or `]`");
      }
    }
    return c_.next() == -1;
  }

 private:
  static constexpr size_t kFlatMembers = 32;

  size_t skip_ws(size_t i) const {
    const std::string_view s = c_.text();
    if (i < s.size() && static_cast<unsigned char>(s[i]) > ' ') return i;  // none: the usual case
    if (i + 1 < s.size() && s[i] == ' ' && static_cast<unsigned char>(s[i + 1]) > ' ')
      return i + 1;  // one space, after a colon or comma
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    return i;
  }

  // The element at the cursor read in one pass when it has the usual shape of a listing's
  // entries: an object whose keys read as they stand, and whose values are plain strings,
  // plain integers, or objects of the same kind one level down. Its members are noted as
  // they are read, with where their values stand (in the text read, or a nested object's
  // sorted text in nested_), and written in key order from there. False, with nothing read
  // or written, for any other element (an escape, a sign or fraction, a word, an array, an
  // empty object, deeper nesting, a repeated key, very many members): the general steps
  // below read that one.
  bool flat_element() {
    if (max_depth_ < 3) return false;  // the element's object and one level in it
    nested_.clear();
    const size_t start = c_.offset();
    size_t i = start;
    if (!flat_members(i, -1, outer_) || !sort_flat(outer_)) {
      el_.members_.clear();
      return false;
    }
    const size_t at = out_.size();
    out_.resize(at + flat_size(outer_));
    write_flat(out_.data() + at, outer_);
    c_.skip(i - start);
    el_.self_.type = Json::value_t::object;
    return true;
  }

  // The members of the object whose brace is at `i`, noted with `parent`, their places in
  // `order`; `i` ends after its closing brace.
  bool flat_members(size_t& i, int parent, std::vector<uint32_t>& order) {
    const std::string_view s = c_.text();
    order.clear();
    ++i;  // '{'
    for (;;) {
      i = skip_ws(i);
      if (i >= s.size() || s[i] != '"') return false;
      const size_t key_end = plain_run_end(s, i + 1);
      if (key_end >= s.size() || s[key_end] != '"' || order.size() == kFlatMembers) return false;
      const auto index = static_cast<uint32_t>(el_.members_.size());
      order.push_back(index);
      JsonElement::Member& m =
          el_.add(parent, false, i + 1, std::string_view(s.data() + i + 1, key_end - i - 1));
      i = skip_ws(key_end + 1);
      if (i >= s.size() || s[i] != ':') return false;
      i = skip_ws(i + 1);
      if (i >= s.size()) return false;
      m.value_at = i;
      if (s[i] == '"') {
        const size_t end = plain_run_end(s, i + 1);
        if (end >= s.size() || s[end] != '"') return false;
        m.value.type = Json::value_t::string;
        m.string_at = i + 1;
        m.string_size = end - i - 1;
        m.value.string = std::string_view(s.data() + m.string_at, m.string_size);
        i = end + 1;
        m.value_size = i - m.value_at;
      } else if (s[i] >= '0' && s[i] <= '9') {
        uint64_t n = 0;
        const size_t end = integer_end(i, n);
        if (!end) return false;
        m.value.type = Json::value_t::number_unsigned;
        m.value.unsigned_number = n;
        i = end;
        m.value_size = i - m.value_at;
      } else if (s[i] == '{' && parent == -1) {
        m.value.type = Json::value_t::object;
        // Its members are noted after it (`m` may move meanwhile).
        if (!flat_members(i, static_cast<int>(index), inner_) || !sort_flat(inner_)) return false;
        JsonElement::Member& o = el_.members_[index];
        o.value_nested = true;
        o.value_at = nested_.size();
        o.value_size = flat_size(inner_);
        nested_.resize(o.value_at + o.value_size);
        write_flat(nested_.data() + o.value_at, inner_);
      } else {
        return false;
      }
      i = skip_ws(i);
      if (i >= s.size()) return false;
      if (s[i] == '}') {
        ++i;
        return true;
      }
      if (s[i] != ',') return false;
      ++i;
    }
  }

  std::string_view flat_key(uint32_t k) const { return el_.key(el_.members_[k]); }

  // Puts `order` in the order of the members' keys; false when a key is there twice.
  bool sort_flat(std::vector<uint32_t>& order) const {
    for (size_t k = 1; k < order.size(); ++k) {
      const uint32_t m = order[k];
      size_t j = k;
      for (; j > 0 && key_less(flat_key(m), flat_key(order[j - 1])); --j) order[j] = order[j - 1];
      if (j > 0 && same_key(flat_key(m), flat_key(order[j - 1]))) return false;
      order[j] = m;
    }
    return true;
  }

  size_t flat_size(const std::vector<uint32_t>& order) const {
    size_t size = 1 + order.size();  // the braces and the commas between members
    for (uint32_t k : order) size += el_.members_[k].key_size + 3 + el_.members_[k].value_size;
    return size;
  }

  // The members in `order` as an object's text, at `w`.
  void write_flat(char* w, const std::vector<uint32_t>& order) const {
    const char* text = c_.text().data();
    *w++ = '{';
    bool any = false;
    for (uint32_t k : order) {
      const JsonElement::Member& m = el_.members_[k];
      if (any) *w++ = ',';
      any = true;
      *w++ = '"';
      copy_bytes(w, text + m.key_at, m.key_size);
      w += m.key_size;
      *w++ = '"';
      *w++ = ':';
      copy_bytes(w, (m.value_nested ? nested_.data() : text) + m.value_at, m.value_size);
      w += m.value_size;
    }
    *w = '}';
  }

  // Writes the value at the cursor to `dest`. `parent`: -1 records the members of this value
  // (the element itself), an index records them as members of that member, -2 records
  // nothing. `info` receives what the value is.
  bool value(std::string& dest, size_t depth, int parent, JsonMember* info,
             JsonElement::Member* member = nullptr) {
    switch (c_.next()) {
      case '{':
        return object(dest, depth + 1, parent, info);
      case '[':
        return array(dest, depth + 1, info);
      case '"':
        return string_value(dest, info, member);
      default: {  // a number or a word, or what the strict reader refuses
        uint64_t n = 0;
        const size_t start = c_.offset();
        if (const size_t end = plain_integer_end(n)) {
          c_.skip(end - start);
          dest.append(c_.text(), start, end - start);
          if (info) {
            info->type = Json::value_t::number_unsigned;
            info->unsigned_number = n;
          }
          return true;
        }
        return other_value(dest, depth, info);
      }
    }
  }

  // The end of the integer at the cursor when it has no sign, fraction or exponent and at
  // most 19 digits (so it fits 64 bits), as nearly every number of a listing: the tree
  // reader's value of it, `n`, is written as the digits stand. Else 0.
  size_t plain_integer_end(uint64_t& n) const { return integer_end(c_.offset(), n); }

  // The same for the integer at `start`.
  size_t integer_end(size_t start, uint64_t& n) const {
    const std::string_view s = c_.text();
    size_t k = start;
    while (k < s.size() && k - start < 19 && s[k] >= '0' && s[k] <= '9')
      n = n * 10 + static_cast<uint64_t>(s[k++] - '0');
    if (k == start || (s[start] == '0' && k > start + 1)) return 0;
    if (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == '.' || s[k] == 'e' || s[k] == 'E'))
      return 0;
    return k;
  }

  // Any other number, a word, or what the strict reader refuses: read by that reader.
  bool other_value(std::string& dest, size_t depth, JsonMember* info) {
    Json v;
    if (!c_.value(v, depth)) return false;
    append_json(dest, v);
    if (info) {
      info->type = v.type();
      if (v.is_number_unsigned())
        info->unsigned_number = v.get<uint64_t>();
      else if (v.is_number_integer())
        info->integer_number = v.get<int64_t>();
      else if (v.is_number_float())
        info->float_number = v.get<double>();
    }
    return true;
  }

  // The end of the string whose opening quote the cursor is at, when it holds ASCII only, no
  // control character and no escape (it reads as it stands and is written so); else 0.
  size_t plain_string_end() const {
    const std::string_view s = c_.text();
    const size_t end = plain_run_end(s, c_.offset() + 1);
    return end < s.size() && s[end] == '"' ? end + 1 : 0;
  }

  // A string as append_json writes it; its value goes to `member` when one is given.
  bool string_value(std::string& dest, JsonMember* info, JsonElement::Member* member) {
    const size_t start = c_.offset();
    if (const size_t end = plain_string_end()) {  // nothing to decode: written as it stands
      c_.skip(end - start);
      dest.append(c_.text(), start, end - start);
      if (member) {
        member->string_in_bytes = false;
        member->string_at = start + 1;
        member->string_size = end - start - 2;
      }
    } else {
      decoded_.clear();
      if (!c_.string(decoded_)) return false;
      append_json_string(dest, decoded_);
      if (member) {
        member->string_in_bytes = true;
        member->string_at = el_.bytes_.size();
        member->string_size = decoded_.size();
        el_.bytes_ += decoded_;
      }
    }
    if (info) info->type = Json::value_t::string;
    return true;
  }

  struct Pending {
    bool plain_key;     // read as it stands (in the text read), else decoded in keys_
    bool value_copied;  // the value's text is in the depth's buffer, else in the text read
    bool dropped;       // a key read again later in the same object
    size_t key_at, key_size;
    size_t value_at, value_size;
  };

  std::string_view key(const Pending& p) const {
    return {(p.plain_key ? c_.text().data() : keys_.data()) + p.key_at, p.key_size};
  }

  // The buffer of the values of objects at `depth` that are not taken from the text read
  // (a deque: a deeper level added keeps references to the others good).
  std::string& level(size_t depth) {
    while (levels_.size() <= depth) levels_.emplace_back();
    return levels_[depth];
  }

  // One member of an object at `depth`: its key, its value, and its place among the object's
  // members still to be sorted. A value that does not read as it stands goes to `copies`.
  bool member(size_t depth, int parent, std::string& copies) {
    const int c = c_.next();
    if (c == -1) return c_.fail("EOF while parsing an object");
    if (c != '"') return c_.fail("key must be a string");
    Pending p{};
    if (const size_t plain_end = plain_string_end()) {
      p.plain_key = true;
      p.key_at = c_.offset() + 1;
      p.key_size = plain_end - p.key_at - 1;
      c_.skip(plain_end - c_.offset());
    } else {
      p.key_at = keys_.size();
      if (!c_.string(keys_)) return false;
      p.key_size = keys_.size() - p.key_at;
    }
    if (c_.next() != ':') return c_.fail("expected `:`");
    c_.bump();
    // A member worth noting: the element's own, or one of an object among them.
    int index = -1;
    if (parent != -2) {
      index = static_cast<int>(el_.members_.size());
      el_.add(parent, !p.plain_key, p.plain_key ? p.key_at : el_.bytes_.size(), key(p));
      if (!p.plain_key) el_.bytes_.append(keys_, p.key_at, p.key_size);
    }
    JsonMember got;
    const int first = c_.next();
    const size_t at = c_.offset();
    size_t end = 0;
    if (first == '"') {
      if ((end = plain_string_end())) {
        got.type = Json::value_t::string;
        if (index >= 0) {
          auto& m = el_.members_[index];
          m.string_in_bytes = false;
          m.string_at = at + 1;
          m.string_size = end - at - 2;
        }
      }
    } else if (first >= '0' && first <= '9') {
      uint64_t n = 0;
      if ((end = plain_integer_end(n))) {
        got.type = Json::value_t::number_unsigned;
        got.unsigned_number = n;
      }
    }
    if (end) {
      c_.skip(end - at);
      p.value_at = at;
      p.value_size = end - at;
    } else {
      p.value_copied = true;
      p.value_at = copies.size();
      // A string value does not add members, so the pointer stays good.
      if (!value(copies, depth, index >= 0 ? index : -2, index >= 0 ? &got : nullptr,
                 index >= 0 ? &el_.members_[index] : nullptr))
        return false;
      p.value_size = copies.size() - p.value_at;
    }
    if (index >= 0) el_.members_[index].value = got;
    pending_.push_back(p);
    return true;
  }

  // The members read since `first` written to `dest` in the order of their keys.
  void write_sorted(std::string& dest, const std::string& copies, size_t first) {
    // The values in key order (a stable insertion sort: objects have a few members), and of
    // equal keys the last one read.
    for (size_t k = first + 1; k < pending_.size(); ++k) {
      Pending p = pending_[k];
      size_t j = k;
      while (j > first && key_less(key(p), key(pending_[j - 1]))) {
        pending_[j] = pending_[j - 1];
        --j;
      }
      pending_[j] = p;
    }
    size_t size = 2, kept = 0;  // the braces
    bool plain = true;
    for (size_t k = first; k < pending_.size(); ++k) {
      Pending& p = pending_[k];
      p.dropped = k + 1 < pending_.size() && same_key(key(pending_[k + 1]), key(p));
      if (p.dropped) {
        el_.repeated_key_ = true;
        continue;
      }
      plain = plain && p.plain_key;
      size += (kept++ > 0 ? 1 : 0) + p.key_size + 3 + p.value_size;  // ,"key":value
    }
    auto value_text = [&](const Pending& p) {
      return std::string_view((p.value_copied ? copies.data() : c_.text().data()) + p.value_at,
                              p.value_size);
    };
    if (plain) {  // every key as it stands: the object's length is known, written in place
      const size_t start = dest.size();
      dest.resize(start + size);
      char* w = dest.data() + start;
      *w++ = '{';
      bool any = false;
      for (size_t k = first; k < pending_.size(); ++k) {
        const Pending& p = pending_[k];
        if (p.dropped) continue;
        if (any) *w++ = ',';
        any = true;
        *w++ = '"';
        std::memcpy(w, c_.text().data() + p.key_at, p.key_size);
        w += p.key_size;
        *w++ = '"';
        *w++ = ':';
        std::memcpy(w, value_text(p).data(), p.value_size);
        w += p.value_size;
      }
      *w = '}';
      return;
    }
    dest += '{';
    bool any = false;
    for (size_t k = first; k < pending_.size(); ++k) {
      const Pending& p = pending_[k];
      if (p.dropped) continue;
      if (any) dest += ',';
      any = true;
      append_json_string(dest, key(p));
      dest += ':';
      dest += value_text(p);
    }
    dest += '}';
  }

  bool object(std::string& dest, size_t depth, int parent, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '{'
    if (info) info->type = Json::value_t::object;
    if (c_.next() == '}') {
      c_.bump();
      dest += "{}";
      if (info) info->empty = true;
      return true;
    }
    std::string& copies = level(depth);
    const size_t first = pending_.size(), keys_start = keys_.size(), copies_start = copies.size();
    for (;;) {
      if (!member(depth, parent, copies)) return false;
      const int after = c_.next();
      if (after == ',') {
        c_.bump();
        continue;
      }
      if (after == '}') {
        c_.bump();
        break;
      }
      return c_.fail(after == -1 ? "EOF while parsing an object" : "expected `,` or `}`");
    }
    write_sorted(dest, copies, first);
    pending_.resize(first);
    keys_.resize(keys_start);
    copies.resize(copies_start);
    return true;
  }

  bool array(std::string& dest, size_t depth, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '['
    if (info) info->type = Json::value_t::array;
    dest += '[';
    if (c_.next() == ']') {
      c_.bump();
      dest += ']';
      if (info) info->empty = true;
      return true;
    }
    for (;;) {
      if (!value(dest, depth, -2, nullptr)) return false;
      const int c = c_.next();
      if (c == ',') {
        c_.bump();
        dest += ',';
        continue;
      }
      if (c == ']') {
        c_.bump();
        dest += ']';
        return true;
      }
      return c_.fail(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`");
    }
  }

  JsonCursor c_;
  size_t max_depth_;
  std::string& out_;
  JsonElement el_;
  std::vector<uint32_t> outer_, inner_;  // the one pass's member orders
  std::string nested_;
  std::vector<Pending> pending_;
  std::deque<std::string> levels_;
  std::string keys_, decoded_;
};

bool read_sorted_json_array(std::string_view text, std::string& out,
                            const std::function<bool(const JsonElement&)>& keep, size_t max_depth) {
  const size_t size = out.size();
  if (JsonArrayReader(text, max_depth, out).run(keep)) return true;
  out.resize(size);
  return false;
}

}  // namespace brisel
