// The program's string table: user-visible texts looked up by id.
#pragma once

#include <cstdint>
#include <string>

// The text of string id; empty when the table has no such string.
std::u16string LoadResString(uint32_t id);

// Whether the table holds id (an entry may still be an empty text).
bool HasResString(uint32_t id);
