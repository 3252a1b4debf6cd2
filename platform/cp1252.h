// Windows-1252, the code page of every text inside the engine, its data files
// and the wire: conversion of single bytes to and from UTF-16 and the fixed
// 8-bit upper- and lower-case tables of the code page.
//
// Every one of the 256 bytes has a code point: the five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls
// of the same value, as the Windows conversion maps them, so bytes -> UTF-16
// -> bytes is the identity.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

using ByteTable = std::array<uint8_t, 256>;

// The UTF-16 code unit of a Windows-1252 byte (always in the BMP).
char16_t Cp1252ToUnicode(uint8_t byte);

// The Windows-1252 byte of a code point; false when the code page has none.
bool UnicodeToCp1252(char32_t code_point, uint8_t& byte);

// The code page's own case mapping, letter for letter, independent of any
// locale: a..z, the accented Latin-1 letters (except the sharp s and y with
// diaeresis, whose capitals lie outside Latin-1 or do not exist) and the
// pairs s/S, o-e/O-E, z/Z with caron and y/Y with diaeresis (0x9A/0x8A,
// 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F). Every other byte maps to itself, so a
// mapping never changes a text's length and never produces a zero.
const ByteTable& Cp1252UpperTable();
const ByteTable& Cp1252LowerTable();

// Byte order of two texts (unsigned bytes, a proper prefix first): -1, 0 or
// 1. With `ignore_case` every byte is taken through Cp1252UpperTable first.
int CompareCp1252Bytes(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace platform
