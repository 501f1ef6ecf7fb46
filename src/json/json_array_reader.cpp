#include "json/json_read.h"

#include "json/json_write.h"

#include <string>
#include <utility>
#include <vector>

namespace brisel {

int JsonElement::find(int parent, std::string_view key) const {
  for (size_t k = members_.size(); k-- > 0;) {
    const Member& m = members_[k];
    if (m.parent == parent && std::string_view(bytes_).substr(m.key_at, m.key_size) == key)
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

// The reader of read_sorted_json_array: the strict reader's steps (any text it refuses is
// refused here too), but each value is written as text at once. An object's member values are
// written in the order read, then moved into the order of their keys. Its buffers are kept
// from one element to the next, so a page of a thousand entries allocates next to nothing.
class JsonArrayReader {
 public:
  JsonArrayReader(std::string_view text, size_t max_depth, std::string& out)
      : c_(text, max_depth), max_depth_(max_depth), out_(out) {}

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
        c_.next();
        const size_t source_at = c_.offset();
        if (!value(1, -1, &el_.self_)) return false;
        el_.source_ = c_.text().substr(source_at, c_.offset() - source_at);
        for (auto& m : el_.members_)
          if (m.value.type == Json::value_t::string)
            m.value.string = (m.string_in_bytes ? std::string_view(el_.bytes_) : c_.text())
                                 .substr(m.string_at, m.string_size);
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
  // `parent`: -1 records the members of this value (the element itself), an index records
  // them as members of that member, -2 records nothing. `info` receives what the value is.
  bool value(size_t depth, int parent, JsonMember* info, JsonElement::Member* member = nullptr) {
    switch (c_.next()) {
      case '{':
        return object(depth + 1, parent, info);
      case '[':
        return array(depth + 1, info);
      case '"':
        return string_value(info, member);
      default: {  // a number or a word, or what the strict reader refuses
        Json v;
        if (!c_.value(v, depth)) return false;
        append_json(out_, v);
        if (info) {
          info->type = v.type();
          info->number = std::move(v);
        }
        return true;
      }
    }
  }

  // The end of the string whose opening quote the cursor is at, when it holds ASCII only, no
  // control character and no escape (it reads as it stands and is written so); else 0.
  size_t plain_string_end() const {
    const std::string_view s = c_.text();
    size_t run = c_.offset() + 1;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c == '"') return run + 1;
      if (c == '\\' || c < 0x20 || c >= 0x80) return 0;
      ++run;
    }
    return 0;
  }

  // A string as append_json writes it; its value goes to `member` when one is given.
  bool string_value(JsonMember* info, JsonElement::Member* member) {
    const std::string_view s = c_.text();
    const size_t start = c_.offset();
    if (const size_t end = plain_string_end()) {  // nothing to decode: written as it stands
      c_.skip(end - start);
      out_.append(s, start, end - start);
      if (member) {
        member->string_in_bytes = false;
        member->string_at = start + 1;
        member->string_size = end - start - 2;
      }
    } else {
      decoded_.clear();
      if (!c_.string(decoded_)) return false;
      append_json_string(out_, decoded_);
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
    size_t key_at, key_size;      // in keys_
    size_t value_at, value_size;  // in out_, from the object's start
    bool plain_key;               // read as it stands: written so
  };

  // One member of an object whose text starts at `start` in out_: its key, its value, and its
  // place among the object's members still to be sorted.
  bool member(size_t depth, int parent, size_t start) {
    const int c = c_.next();
    if (c == -1) return c_.fail("EOF while parsing an object");
    if (c != '"') return c_.fail("key must be a string");
    const size_t key_at = keys_.size();
    const size_t plain_end = plain_string_end();
    if (plain_end) {
      keys_.append(c_.text(), c_.offset() + 1, plain_end - c_.offset() - 2);
      c_.skip(plain_end - c_.offset());
    } else if (!c_.string(keys_)) {
      return false;
    }
    const size_t key_size = keys_.size() - key_at;
    if (c_.next() != ':') return c_.fail("expected `:`");
    c_.bump();
    const size_t value_at = out_.size();
    if (parent == -2) {
      if (!value(depth, -2, nullptr)) return false;
    } else {
      // A member worth noting: the element's own, or one of an object among them.
      const int index = static_cast<int>(el_.members_.size());
      JsonElement::Member m{};
      m.parent = parent;
      m.key_at = el_.bytes_.size();
      m.key_size = key_size;
      el_.bytes_.append(keys_, key_at, key_size);
      el_.members_.push_back(m);
      JsonMember got;
      // A string value does not add members, so the pointer stays good.
      if (!value(depth, parent == -1 ? index : -2, &got, &el_.members_[index])) return false;
      el_.members_[index].value = std::move(got);
    }
    pending_.push_back({key_at, key_size, value_at - start, out_.size() - value_at, plain_end > 0});
    return true;
  }

  // The members read since `first` written again from `start` in the order of their keys.
  void write_sorted(size_t start, size_t first) {
    // The values in key order (a stable insertion sort: objects have a few members), and of
    // equal keys the last one read.
    auto key = [this](const Pending& p) {
      return std::string_view(keys_).substr(p.key_at, p.key_size);
    };
    for (size_t k = first + 1; k < pending_.size(); ++k) {
      Pending p = pending_[k];
      size_t j = k;
      while (j > first && key(p) < key(pending_[j - 1])) {
        pending_[j] = pending_[j - 1];
        --j;
      }
      pending_[j] = p;
    }
    moved_.assign(out_, start, std::string::npos);
    out_.resize(start);
    out_ += '{';
    bool any = false;
    for (size_t k = first; k < pending_.size(); ++k) {
      if (k + 1 < pending_.size() && key(pending_[k + 1]) == key(pending_[k])) {
        el_.repeated_key_ = true;
        continue;
      }
      if (any) out_ += ',';
      any = true;
      if (pending_[k].plain_key) {
        out_ += '"';
        out_ += key(pending_[k]);
        out_ += "\":";
      } else {
        append_json_string(out_, key(pending_[k]));
        out_ += ':';
      }
      out_.append(moved_, pending_[k].value_at, pending_[k].value_size);
    }
    out_ += '}';
  }

  bool object(size_t depth, int parent, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '{'
    if (info) info->type = Json::value_t::object;
    const size_t start = out_.size(), first = pending_.size(), keys_start = keys_.size();
    if (c_.next() == '}') {
      c_.bump();
      out_ += "{}";
      if (info) info->empty = true;
      return true;
    }
    for (;;) {
      if (!member(depth, parent, start)) return false;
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
    write_sorted(start, first);
    pending_.resize(first);
    keys_.resize(keys_start);
    return true;
  }

  bool array(size_t depth, JsonMember* info) {
    if (depth > max_depth_) return c_.fail("recursion limit exceeded");
    c_.bump();  // '['
    if (info) info->type = Json::value_t::array;
    out_ += '[';
    if (c_.next() == ']') {
      c_.bump();
      out_ += ']';
      if (info) info->empty = true;
      return true;
    }
    for (;;) {
      if (!value(depth, -2, nullptr)) return false;
      const int c = c_.next();
      if (c == ',') {
        c_.bump();
        out_ += ',';
        continue;
      }
      if (c == ']') {
        c_.bump();
        out_ += ']';
        return true;
      }
      return c_.fail(c == -1 ? "EOF while parsing a list" : "expected `,` or `]`");
    }
  }

  JsonCursor c_;
  size_t max_depth_;
  std::string& out_;
  JsonElement el_;
  std::vector<Pending> pending_;
  std::string keys_, moved_, decoded_;
};

bool read_sorted_json_array(std::string_view text, std::string& out,
                            const std::function<bool(const JsonElement&)>& keep, size_t max_depth) {
  const size_t size = out.size();
  if (JsonArrayReader(text, max_depth, out).run(keep)) return true;
  out.resize(size);
  return false;
}

}  // namespace brisel
