#pragma once

// The statements that bring a file from one schema version to the next.
namespace orvanta::online::schema {

// The work of migration step `step` (1 to 6), without its version pragma;
// nullptr for any other step.
const char* step_sql(int step);

}  // namespace orvanta::online::schema
