// The few rewrites that carry the scripts' statements (written for SQLite)
// into this engine's dialect:
//   - in CREATE TABLE, a column of type TEXT becomes VARCHAR(64) (the
//     dialect has no unbounded string column);
//   - LIMIT becomes TOP (the row limit follows ORDER BY in both);
//   - != becomes <>.
// Quoted strings ('it''s') and quoted names ("a", [a]) pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace engine::slt {

inline constexpr std::string_view kTextColumnType = "VARCHAR(64)";

std::string RewriteStatement(std::string_view sql);

}  // namespace engine::slt
