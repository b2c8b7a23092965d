// Strict, schema-driven JSON decoding: one pass over the bytes (a SAX parser, no document tree)
// straight into plain C++ records.
//
// A record type declares its keys with a table of fields, returned by a `json_schema` function
// found by argument-dependent lookup in the record's namespace:
//
//   struct TokenResponse {
//     std::string access_token;                  // plain member: required
//     std::optional<std::string> refresh_token;  // optional member: may be missing or null
//     std::optional<std::uint64_t> expires_in;
//   };
//   inline const json::Schema& json_schema(json::Tag<TokenResponse>) {
//     static constexpr json::Field fields[] = {
//         json::field<&TokenResponse::access_token>("access_token"),
//         json::field<&TokenResponse::refresh_token>("refresh_token"),
//         json::field<&TokenResponse::expires_in>("expires_in"),
//     };
//     static constexpr json::Schema schema{"TokenResponse", fields};
//     return schema;
//   }
//   Result<TokenResponse> token = json::decode<TokenResponse>(body);
//
// Member types: std::string, std::uint64_t, std::uint32_t, bool, another record with a schema, each
// plain (required) or wrapped in std::optional (optional); std::vector<record> (optional, empty
// when missing).
//
// Rules: keys are matched exactly after unescaping; keys the schema does not list are skipped
// whatever they hold; null counts as missing; a listed key repeated in one object, a value of the
// wrong JSON type, a negative, fractional, exponent-written or too wide number for an unsigned
// field, or a missing required field fails the whole body. Error texts name the problem and its
// place: "duplicate field `name` at line 1 column 57", "invalid type: string \"5\", expected u64
// at line 1 column 30", "missing field `access_token` at line 1 column 42".
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/result.hpp"

namespace dupewise::json {

enum class FieldKind : std::uint8_t {
  string,   // std::string
  u32,      // std::uint32_t
  u64,      // std::uint64_t
  boolean,  // bool
  record,   // a nested record
  records,  // std::vector of a nested record
};

struct Schema;

// One key of a record. `slot` makes the member present (emplacing an optional, appending to a
// vector) and returns the address of the storage to fill; the kind says what lives there.
struct Field {
  std::string_view key;
  FieldKind kind;
  bool required;
  void* (*slot)(void* record);
  const Schema& (*nested)();  // record and records only
};

struct Schema {
  std::string_view name;  // as shown in messages: "struct GraphUser"
  std::span<const Field> fields;
  std::uint64_t required_mask = 0;

  constexpr Schema(std::string_view record_name, std::span<const Field> record_fields)
      : name(record_name), fields(record_fields) {
    if (fields.size() > 64) throw std::length_error("a record schema holds at most 64 fields");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required) required_mask |= std::uint64_t{1} << i;
    }
  }
};

// The argument through which `json_schema` is looked up.
template <class T>
struct Tag {};

template <class T>
concept Decodable = requires {
  { json_schema(Tag<T>{}) } -> std::same_as<const Schema&>;
};

template <Decodable T>
const Schema& schema_of() {
  return json_schema(Tag<T>{});
}

namespace detail {

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
struct Vector : std::false_type {};
template <class T, class A>
struct Vector<std::vector<T, A>> : std::true_type {
  using type = T;
};

template <class M>
struct Member;
template <class C, class T>
struct Member<T C::*> {
  using record = C;
  using type = T;
};

template <class T>
consteval FieldKind scalar_kind() {
  if constexpr (std::is_same_v<T, std::string>) {
    return FieldKind::string;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return FieldKind::u64;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return FieldKind::u32;
  } else if constexpr (std::is_same_v<T, bool>) {
    return FieldKind::boolean;
  } else {
    static_assert(Decodable<T>, "field type must be std::string, std::uint64_t, std::uint32_t, bool or a record");
    return FieldKind::record;
  }
}

template <auto M>
void* slot(void* record) {
  using Info = Member<decltype(M)>;
  auto& member = static_cast<typename Info::record*>(record)->*M;
  using T = typename Info::type;
  if constexpr (Optional<T>::value) {
    return &member.emplace();
  } else if constexpr (Vector<T>::value) {
    return &member.emplace_back();
  } else {
    return &member;
  }
}

}  // namespace detail

// The field for member `M`, read from `key`.
template <auto M>
constexpr Field field(std::string_view key) {
  using T = typename detail::Member<decltype(M)>::type;
  if constexpr (detail::Vector<T>::value) {
    using E = typename detail::Vector<T>::type;
    static_assert(Decodable<E>, "a vector field holds records");
    return Field{key, FieldKind::records, false, &detail::slot<M>, &schema_of<E>};
  } else {
    constexpr bool optional = detail::Optional<T>::value;
    using V = std::conditional_t<optional, typename detail::Optional<T>::type, T>;
    constexpr FieldKind kind = detail::scalar_kind<V>();
    if constexpr (kind == FieldKind::record) {
      return Field{key, kind, !optional, &detail::slot<M>, &schema_of<V>};
    } else {
      return Field{key, kind, !optional, &detail::slot<M>, nullptr};
    }
  }
}

// Decodes `body`, one complete UTF-8 JSON document whose top level is an object, into the record
// at `record` described by `schema`. On failure the record may be partly filled.
Status decode_into(std::string_view body, const Schema& schema, void* record);

template <Decodable T>
Result<T> decode(std::string_view body) {
  T value{};
  Status status = decode_into(body, schema_of<T>(), &value);
  if (!status) return fail(status.error());
  return value;
}

}  // namespace dupewise::json
