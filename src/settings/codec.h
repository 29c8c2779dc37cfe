#pragma once
// Typed reading and writing of the settings text.
//
// Codec<T> knows one value form: built in for booleans, unsigned integers, 32-bit floats,
// texts, paths, optional values, lists and fixed tuples; record types describe their fields
// in a RecordType<T> specialisation (one Field per field), enumerations of unit variants
// their names in a UnitVariants<E> specialisation.
#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "settings/settings_text.h"

namespace kv::settings {

template <class T>
struct Codec;

// ---- Scalars ----

template <>
struct Codec<bool> {
  static Status write(Writer& w, bool v) {
    w.write_bool(v);
    return {};
  }
  static Status read(Reader& r, bool& v) { return r.read_bool(v); }
};

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Codec<U> {
  static Status write(Writer& w, U v) {
    w.write_unsigned(v);
    return {};
  }
  static Status read(Reader& r, U& v) {
    constexpr std::string_view width = sizeof(U) == 1   ? "unsigned 8-bit"
                                       : sizeof(U) == 2 ? "unsigned 16-bit"
                                       : sizeof(U) == 4 ? "unsigned 32-bit"
                                                        : "unsigned 64-bit";
    std::uint64_t wide = 0;
    KV_SETTINGS_TRY(r.read_unsigned(wide, std::numeric_limits<U>::max(), width));
    v = static_cast<U>(wide);
    return {};
  }
};

template <>
struct Codec<float> {
  static Status write(Writer& w, float v) {
    w.write_float(v);
    return {};
  }
  static Status read(Reader& r, float& v) { return r.read_float(v); }
};

template <>
struct Codec<std::string> {
  static Status write(Writer& w, const std::string& v) { return w.write_text(v); }
  static Status read(Reader& r, std::string& v) { return r.read_text(v); }
};

// A path is written from its characters; a path that is not valid Unicode cannot be written.
template <>
struct Codec<std::filesystem::path> {
  static Status write(Writer& w, const std::filesystem::path& v) {
    return w.write_text(v.native(), "path");
  }
  static Status read(Reader& r, std::filesystem::path& v) {
    std::string text;
    KV_SETTINGS_TRY(r.read_text(text));
    v = std::filesystem::path(std::move(text));
    return {};
  }
};

// ---- Optional values, lists, tuples ----

template <class V>
struct Codec<std::optional<V>> {
  static Status write(Writer& w, const std::optional<V>& v) {
    if (!v) {
      w.name("None");
      return {};
    }
    w.name("Some");
    KV_SETTINGS_TRY(w.open('('));
    KV_SETTINGS_TRY(Codec<V>::write(w, *v));
    w.close(')');
    return {};
  }
  static Status read(Reader& r, std::optional<V>& v) {
    std::size_t at = r.position();
    auto word = r.peek_identifier();
    if (!word) return std::unexpected(word.error());
    if (*word == "None") {
      KV_SETTINGS_TRY(r.identifier("None"));
      v.reset();
      return {};
    }
    if (*word != "Some") return r.fail_at(at, "expected an optional value: `None` or `Some(...)`");
    KV_SETTINGS_TRY(r.identifier("Some"));
    KV_SETTINGS_TRY(r.open('(', "after `Some`"));
    V inner{};
    KV_SETTINGS_TRY(Codec<V>::read(r, inner));
    KV_SETTINGS_TRY(r.close(')', "to close `Some(...)`"));
    v = std::move(inner);
    return {};
  }
};

template <class V>
struct Codec<std::vector<V>> {
  static Status write(Writer& w, const std::vector<V>& v) {
    KV_SETTINGS_TRY(w.open('['));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) w.punct(',');
      KV_SETTINGS_TRY(Codec<V>::write(w, v[i]));
    }
    w.close(']');
    return {};
  }
  static Status read(Reader& r, std::vector<V>& v) {
    KV_SETTINGS_TRY(r.open('[', "to open a list"));
    std::vector<V> items;
    KV_SETTINGS_TRY(r.skip_blank());
    if (r.peek() != ']') {
      while (true) {
        V item{};
        KV_SETTINGS_TRY(Codec<V>::read(r, item));
        items.push_back(std::move(item));
        auto more = r.next_item(']');
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
      }
    }
    KV_SETTINGS_TRY(r.close(']', "to close the list"));
    v = std::move(items);
    return {};
  }
};

// A fixed-size array is a tuple: (a,b,c).
template <class V, std::size_t N>
struct Codec<std::array<V, N>> {
  static Status write(Writer& w, const std::array<V, N>& v) {
    KV_SETTINGS_TRY(w.open('('));
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) w.punct(',');
      KV_SETTINGS_TRY(Codec<V>::write(w, v[i]));
    }
    w.close(')');
    return {};
  }
  static Status read(Reader& r, std::array<V, N>& v) {
    KV_SETTINGS_TRY(r.open('(', "to open a tuple"));
    std::array<V, N> items{};
    for (std::size_t i = 0; i < N; ++i) {
      KV_SETTINGS_TRY(r.skip_blank());
      if (r.peek() == ')')
        return r.fail("expected a tuple of " + std::to_string(N) + " elements, found " +
                      std::to_string(i));
      if (i > 0) {
        KV_SETTINGS_TRY(r.expect(',', "between tuple elements"));
        KV_SETTINGS_TRY(r.skip_blank());
        if (r.peek() == ')')
          return r.fail("expected a tuple of " + std::to_string(N) + " elements, found " +
                        std::to_string(i));
      }
      KV_SETTINGS_TRY(Codec<V>::read(r, items[i]));
    }
    KV_SETTINGS_TRY(r.close(')', "to close the tuple"));
    v = items;
    return {};
  }
};

// ---- Enumerations of unit variants ----

// Specialise with `static constexpr std::array<std::string_view, N> names` in variant order.
template <class E>
struct UnitVariants;

template <class E>
concept UnitEnum = requires { UnitVariants<E>::names; };

// Reads a variant name and gives its position in `names`, or fails listing them all.
Result<std::size_t> read_variant_name(Reader& r, std::span<const std::string_view> names);

// Fails when a parenthesis follows a variant that carries nothing.
Status refuse_payload(Reader& r, std::string_view variant);

template <UnitEnum E>
struct Codec<E> {
  static Status write(Writer& w, E v) {
    auto index = static_cast<std::size_t>(v);
    if (index >= UnitVariants<E>::names.size()) return fail("the value is not one of its variants");
    w.name(UnitVariants<E>::names[index]);
    return {};
  }
  static Status read(Reader& r, E& v) {
    auto index = read_variant_name(r, UnitVariants<E>::names);
    if (!index) return std::unexpected(index.error());
    KV_SETTINGS_TRY(refuse_payload(r, UnitVariants<E>::names[*index]));
    v = static_cast<E>(*index);
    return {};
  }
};

// ---- Records ----

enum class Presence {
  Required,        // a record without the field fails
  Defaulted,       // a missing field keeps the value of RecordType<T>::defaults()
  OptionalValue,   // an optional value; missing reads as absent; always written
  OmitWhenAbsent,  // an optional value that is not written at all when absent
};

template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  Status (*write)(Writer&, const T&);
  Status (*read)(Reader&, T&);
  bool (*present)(const T&);  // for OmitWhenAbsent
};

namespace detail {
template <class M>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
  using Owner = C;
  using Value = V;
};
template <class V>
bool holds(const V& v) {
  if constexpr (requires { v.has_value(); })
    return v.has_value();
  else
    return true;
}
}  // namespace detail

template <auto Member>
using OwnerOf = typename detail::MemberTraits<decltype(Member)>::Owner;
template <auto Member>
using ValueOf = typename detail::MemberTraits<decltype(Member)>::Value;

// One field stored in `Member`, written and read with Codec<member type>.
template <auto Member>
constexpr Field<OwnerOf<Member>> field(std::string_view name,
                                       Presence presence = Presence::Required) {
  using T = OwnerOf<Member>;
  using V = ValueOf<Member>;
  return Field<T>{
      name, presence, [](Writer& w, const T& v) { return Codec<V>::write(w, v.*Member); },
      [](Reader& r, T& v) { return Codec<V>::read(r, v.*Member); },
      [](const T& v) { return detail::holds(v.*Member); }};
}

// Writes "(" + the fields + ")".
template <class T>
Status write_fields(Writer& w, const T& value, std::span<const Field<T>> fields) {
  KV_SETTINGS_TRY(w.open('('));
  bool first = true;
  for (const Field<T>& f : fields) {
    if (f.presence == Presence::OmitWhenAbsent && !f.present(value)) continue;
    if (!first) w.punct(',');
    first = false;
    w.name(f.name);
    w.punct(':');
    KV_SETTINGS_TRY(f.write(w, value));
  }
  w.close(')');
  return {};
}

// Reads "(" + fields in any order + ")" into `value`, which holds the defaults beforehand.
// Unknown fields are skipped with their value; a repeated field fails; afterwards the first
// missing required field, in declaration order, fails.
template <class T>
Status read_fields(Reader& r, T& value, std::span<const Field<T>> fields) {
  KV_SETTINGS_TRY(r.open('(', "to open a record"));
  std::bitset<32> seen;  // records have at most 32 fields
  KV_SETTINGS_TRY(r.skip_blank());
  if (r.peek() != ')') {
    while (true) {
      KV_SETTINGS_TRY(r.skip_blank());
      std::size_t at = r.position();
      auto name = r.identifier("a field name");
      if (!name) return std::unexpected(name.error());
      KV_SETTINGS_TRY(r.expect(':', "after a field name"));
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != *name) ++index;
      if (index == fields.size()) {
        KV_SETTINGS_TRY(r.skip_value());
      } else {
        if (seen[index]) return r.fail_at(at, "duplicate field `" + std::string(*name) + "`");
        seen[index] = true;
        KV_SETTINGS_TRY(fields[index].read(r, value));
      }
      auto more = r.next_item(')');
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
  }
  KV_SETTINGS_TRY(r.skip_blank());
  std::size_t end = r.position();
  KV_SETTINGS_TRY(r.close(')', "to close the record"));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required)
      return r.fail_at(end, "missing field `" + std::string(fields[i].name) + "`");
  }
  return {};
}

// Specialise with
//   static constexpr std::string_view name;          the type name a reader may find in front
//   static constexpr std::array<Field<T>, N> fields; in declaration order
//   static T defaults();                              the values of the defaulted fields
template <class T>
struct RecordType;

template <class T>
concept Record = requires { RecordType<T>::fields; };

template <Record T>
struct Codec<T> {
  static_assert(RecordType<T>::fields.size() <= 32, "read_fields tracks at most 32 fields");
  static Status write(Writer& w, const T& v) {
    return write_fields<T>(w, v, RecordType<T>::fields);
  }
  static Status read(Reader& r, T& v) {
    std::size_t at = r.position();
    auto type_name = r.peek_identifier();
    if (!type_name) return std::unexpected(type_name.error());
    if (!type_name->empty()) {
      if (*type_name != RecordType<T>::name) {
        return r.fail_at(at, "expected a `" + std::string(RecordType<T>::name) +
                                 "` record, found `" + std::string(*type_name) + "`");
      }
      KV_SETTINGS_TRY(r.identifier("a type name"));
    }
    T value = RecordType<T>::defaults();
    KV_SETTINGS_TRY(read_fields<T>(r, value, RecordType<T>::fields));
    v = std::move(value);
    return {};
  }
};

// ---- Variants with payloads ----

// Writes "(" + the payload + ")".
template <class V>
Status write_wrapped(Writer& w, const V& payload) {
  KV_SETTINGS_TRY(w.open('('));
  KV_SETTINGS_TRY(Codec<V>::write(w, payload));
  w.close(')');
  return {};
}

// Reads "(" + the payload + an optional comma + ")".
template <class V>
Status read_wrapped(Reader& r, V& payload, std::string_view variant) {
  KV_SETTINGS_TRY(r.open('(', "after `" + std::string(variant) + "`: the variant carries a value"));
  KV_SETTINGS_TRY(Codec<V>::read(r, payload));
  return r.close(')', "to close `" + std::string(variant) + "(...)`");
}

// ---- Top level ----

// The compact text of one value; no text at all on failure.
template <class T>
Result<std::string> write_settings_text(const T& value) {
  Writer w;
  KV_SETTINGS_TRY(Codec<T>::write(w, value));
  return w.take();
}

// One value from a whole text: nothing but blanks and comments may follow it.
template <class T>
Result<T> read_settings_text(std::string_view text) {
  Reader r(text);
  T value{};
  KV_SETTINGS_TRY(Codec<T>::read(r, value));
  KV_SETTINGS_TRY(r.finish());
  return value;
}

}  // namespace kv::settings
