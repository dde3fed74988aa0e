// A small set of enumeration values, stored as a bit mask (bit n = value n),
// for the library's set-typed properties (BorderIcons, Anchors, Font.Style ...).
#pragma once

#include <cstdint>
#include <initializer_list>

template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E v : values) FBits |= bit(v);
  }
  static constexpr TSet FromBits(std::uint32_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr std::uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E v) const { return (FBits & bit(v)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet& Include(E v) {
    FBits |= bit(v);
    return *this;
  }
  constexpr TSet& Exclude(E v) {
    FBits &= ~bit(v);
    return *this;
  }
  constexpr bool operator==(const TSet& o) const { return FBits == o.FBits; }

 private:
  static constexpr std::uint32_t bit(E v) { return 1u << static_cast<unsigned>(v); }
  std::uint32_t FBits = 0;
};
