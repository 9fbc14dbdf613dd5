#pragma once
// JSON writing with the API's rules: no whitespace; '<' '>' '&' and U+2028/U+2029 escaped;
// invalid UTF-8 replaced by \ufffd; record members in declared order (each record's
// to_json writes them so); map members sorted by key; times as RFC 3339 in local time.
//
// A record type T gets JSON by an ADL-visible `void to_json(json::Writer&, const T&)`.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace json {

inline constexpr std::string_view kContentType = "application/json; charset=utf-8";

using Time = std::chrono::system_clock::time_point;

// Bytes made once and shared by every text that includes them, never copied into those texts:
// they belong at byte `at` of the including text's own bytes. `digest` is the bytes' SHA-256
// in lower-case hexadecimal when their maker took it (for validators of the including text),
// else null.
struct Splice {
  size_t at = 0;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const std::string> digest;
};

// A text of its own with shared pieces placed into it, in the order of their `at`: own text
// "{\"items\":}" with a piece "[1,2]" at 9 reads {"items":[1,2]}.
struct Spliced {
  std::string text;
  std::vector<Splice> shared;
  // Every byte in order, the pieces copied into place.
  std::string Flat() &&;
};

class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view k);
  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Bool(bool v);
  Writer& Null();
  Writer& TimeValue(Time t);
  // Inserts text that is already JSON.
  Writer& Raw(std::string_view json);
  // Inserts text that is already JSON by reference: the document keeps `json` shared instead
  // of copying it (see Spliced); `digest`, when the text's maker took one, travels with it.
  Writer& Share(std::shared_ptr<const std::string> json, std::shared_ptr<const std::string> digest = nullptr);

  // Key followed by the value, written by the generic Write below.
  template <class T>
  Writer& Member(std::string_view k, const T& v);

  // The document's own text so far; shared pieces are not in it (Take places them).
  const std::string& str() const { return out_; }
  // The document as one text (shared pieces copied into it).
  std::string Take();
  // The document with its shared pieces still shared.
  Spliced TakeSpliced();
  void Reserve(size_t n) { out_.reserve(n); }

 private:
  void Separate();
  std::string out_;
  std::vector<Splice> shared_;
  std::vector<bool> first_;  // one entry per open container: no member written yet
  bool after_key_ = false;
};

// Appends `s` as a quoted JSON string to `out` with the escaping rules above.
void AppendQuoted(std::string& out, std::string_view s);
// RFC 3339 in the local zone, fraction only when non-zero (trailing zeros dropped).
std::string FormatTime(Time t);

template <class T>
void Write(Writer& w, const T& v);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class K>
std::string KeyText(const K& k) {
  if constexpr (std::is_integral_v<K>) {
    return std::to_string(k);
  } else {
    return std::string(k);
  }
}

template <class M>
void WriteMap(Writer& w, const M& m) {
  std::vector<std::pair<std::string, const typename M::mapped_type*>> items;
  items.reserve(m.size());
  for (const auto& [k, v] : m) items.emplace_back(KeyText(k), &v);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.BeginObject();
  for (const auto& [k, v] : items) w.Member(k, *v);
  w.EndObject();
}
}  // namespace detail

// A value whose JSON text was written before and is shared, not copied, by the documents that
// include it, e.g. Encoded{std::make_shared<const std::string>("{\"a\":1}")}; `digest` as in
// Splice.
struct Encoded {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::string> digest{};
};
inline void to_json(Writer& w, const Encoded& e) { w.Share(e.text, e.digest); }

template <class T>
void Write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Time>) {
    w.TimeValue(v);
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.BeginArray();
    for (const auto& x : v) Write(w, x);
    w.EndArray();
  } else if constexpr (detail::is_map<T>::value) {
    detail::WriteMap(w, v);
  } else {
    to_json(w, v);
  }
}

template <class T>
Writer& Writer::Member(std::string_view k, const T& v) {
  Key(k);
  Write(*this, v);
  return *this;
}

template <class T>
std::string Encode(const T& v) {
  Writer w;
  Write(w, v);
  return w.Take();
}

}  // namespace json
