// The JSON document exports: the host builds and reads JSON texts with the library's document
// model. A handle is an LJSON: a document (from IJson_Open, owning its tree) or a node of a tree
// (made the first time the node is reached and kept in the node, freed with its tree). Texts are
// UTF-16; a text result stays valid until the next call of the same export on the same thread.
#pragma once

#include <cstdint>

#define STRANDEL_EXPORT extern "C" __attribute__((visibility("default")))

using JsonHandle = void*;

STRANDEL_EXPORT JsonHandle IJson_Open();
STRANDEL_EXPORT void IJson_Close(JsonHandle document);
STRANDEL_EXPORT bool IJson_Load(JsonHandle d, const char16_t* text);
STRANDEL_EXPORT bool IJson_LoadFromFile(JsonHandle d, const char16_t* path);
STRANDEL_EXPORT bool IJson_SaveToFile(JsonHandle d, const char16_t* path);
STRANDEL_EXPORT JsonHandle IJson_AddItem(JsonHandle d);
STRANDEL_EXPORT JsonHandle IJson_Item(JsonHandle d, int32_t index);
STRANDEL_EXPORT bool IJson_DelItem(JsonHandle d, int32_t index);
STRANDEL_EXPORT JsonHandle IJson_First(JsonHandle d);
STRANDEL_EXPORT JsonHandle IJson_Next(JsonHandle d);

STRANDEL_EXPORT const char16_t* IJSON_Name(JsonHandle n);
STRANDEL_EXPORT int32_t IJSON_Type(JsonHandle n);
STRANDEL_EXPORT JsonHandle IJSON_Get(JsonHandle n, const char16_t* name);
STRANDEL_EXPORT JsonHandle IJSON_Set(JsonHandle n, const char16_t* name);
STRANDEL_EXPORT bool IJSON_Del(JsonHandle n, const char16_t* name);
STRANDEL_EXPORT bool IJSON_IsEnd(JsonHandle n);
STRANDEL_EXPORT bool IJSON_IsNULL(JsonHandle n);
STRANDEL_EXPORT int32_t IJSON_Size(JsonHandle n);
STRANDEL_EXPORT const char16_t* IJSON_GetString(JsonHandle n);
STRANDEL_EXPORT int32_t IJSON_GetInt(JsonHandle n);
STRANDEL_EXPORT uint32_t IJSON_GetUInt(JsonHandle n);
STRANDEL_EXPORT int64_t IJSON_GetInt64(JsonHandle n);
STRANDEL_EXPORT uint64_t IJSON_GetUInt64(JsonHandle n);
STRANDEL_EXPORT double IJSON_GetDouble(JsonHandle n);
STRANDEL_EXPORT bool IJSON_GetBool(JsonHandle n);
// The node's "%Y-%m-%d %H:%M:%S" text as an OLE date (days since 1899-12-30); 0 for an empty text.
STRANDEL_EXPORT double IJSON_GetDateTime(JsonHandle n);
STRANDEL_EXPORT void IJSON_SetString(JsonHandle n, const char16_t* value);
STRANDEL_EXPORT void IJSON_SetInt(JsonHandle n, int32_t value);
STRANDEL_EXPORT void IJSON_SetUInt(JsonHandle n, uint32_t value);
STRANDEL_EXPORT void IJSON_SetInt64(JsonHandle n, int64_t value);
STRANDEL_EXPORT void IJSON_SetUInt64(JsonHandle n, uint64_t value);
STRANDEL_EXPORT void IJSON_SetDouble(JsonHandle n, double value);
STRANDEL_EXPORT void IJSON_SetBool(JsonHandle n, bool value);
STRANDEL_EXPORT void IJSON_SetDateTime(JsonHandle n, double oleDate);
STRANDEL_EXPORT void IJSON_SetObject(JsonHandle n, JsonHandle source);
STRANDEL_EXPORT const char16_t* IJSON_ToString(JsonHandle n);
