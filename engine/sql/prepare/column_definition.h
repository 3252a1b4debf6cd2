// Field definition records built from the column definitions of CREATE
// TABLE and of ALTER TABLE ... ADD.
//
// A new record starts zeroed (the layout of core/field_definition.h); the
// declared size is kept only for strings, bytes and varbytes, the declared
// decimals only for BCD, and the physical size follows from the type, the
// subtype and the declared size.
#pragma once

#include <cstdint>

#include "engine/foundation/core/field_definition.h"
#include "engine/sql/query_nodes.h"

namespace engine {

// Sets the type, subtype, declared size and decimals and the physical size
// of `field` from `column`; the other attributes stay as they are.
void SetColumnType(TFieldDefinition& field, const TCreateField& column);

// A new field record numbered `number` with every attribute `column` gives:
// name, type, description, required, character case, default, minimum,
// maximum and BLOB compression.
TFieldDefinition NewColumnField(const TCreateField& column, uint16_t number);

}  // namespace engine
