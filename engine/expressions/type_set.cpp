#include "engine/expressions/type_set.h"

#include <string_view>

namespace engine {

namespace {

// A noun stands for its data type, and for a sub-type when the type has
// several nouns; kAnySubType marks nouns that stand for the type alone.
constexpr int kAnySubType = -1;

struct Noun {
  TFieldDataType Type;
  int SubType;
  std::string_view Text;
};

constexpr Noun kNouns[] = {
    {kTypeString, kSubTypeFixedChar, "FixedChar"},
    {kTypeString, kSubTypeGuid, "GUID"},
    {kTypeString, kSubTypeNone, "String"},
    {kTypeBytes, kAnySubType, "Bytes"},
    {kTypeVarBytes, kAnySubType, "VarBytes"},
    {kTypeBoolean, kAnySubType, "Boolean"},
    {kTypeSmallInt, kAnySubType, "SmallInt"},
    {kTypeWord, kAnySubType, "Word"},
    {kTypeInteger, kSubTypeAutoInc, "AutoInc"},
    {kTypeInteger, kSubTypeNone, "Integer"},
    {kTypeLargeInt, kAnySubType, "LargeInt"},
    {kTypeFloat, kSubTypeMoney, "Currency"},
    {kTypeFloat, kSubTypeNone, "Float"},
    {kTypeBcd, kAnySubType, "BCD"},
    {kTypeDate, kAnySubType, "Date"},
    {kTypeTime, kAnySubType, "Time"},
    {kTypeTimestamp, kAnySubType, "Timestamp"},
    {kTypeBlob, kSubTypeMemo, "Memo"},
    {kTypeBlob, kSubTypeGraphic, "Graphic"},
    {kTypeBlob, kSubTypeNone, "BLOB"},
};

}  // namespace

std::string TypeSetText(const TTypeSet& set) {
  std::string text("NULL");
  size_t added = 0;
  size_t last_noun = 0;  // where the last noun starts
  for (const Noun& noun : kNouns) {
    if (!set.Types.Contains(noun.Type)) continue;
    if (noun.SubType != kAnySubType && !set.SubTypes.Contains(static_cast<uint8_t>(noun.SubType))) continue;
    text.append(", ");
    last_noun = text.size();
    text.append(noun.Text);
    ++added;
  }
  if (added >= 2) text.insert(last_noun, "or ");
  text.append(" expression");
  return text;
}

}  // namespace engine
