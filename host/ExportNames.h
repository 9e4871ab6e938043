// The names of every function the host expects libStrandel.so to export.
#pragma once

#include <array>

inline constexpr std::array<const char*, 69> kStrandelExportNames = {
    "IWinControl_Open", "IWinControl_Execute", "IWinControl_Close",
    "IJson_Open", "IJson_Close", "IJson_Load", "IJson_LoadFromFile", "IJson_SaveToFile", "IJson_AddItem",
    "IJson_Item", "IJson_DelItem", "IJson_First", "IJson_Next",
    "IJSON_Name", "IJSON_Type", "IJSON_Get", "IJSON_Set", "IJSON_Del", "IJSON_IsEnd", "IJSON_IsNULL", "IJSON_Size",
    "IJSON_GetString", "IJSON_GetInt", "IJSON_GetUInt", "IJSON_GetInt64", "IJSON_GetUInt64", "IJSON_GetDouble",
    "IJSON_GetBool", "IJSON_GetDateTime", "IJSON_SetString", "IJSON_SetInt", "IJSON_SetUInt", "IJSON_SetInt64",
    "IJSON_SetUInt64", "IJSON_SetDouble", "IJSON_SetBool", "IJSON_SetDateTime", "IJSON_SetObject", "IJSON_ToString",
    "IHttpClient_Create", "IHttpClient_Destroy", "IHttpClient_InsertAdditionalHeader", "IHttpClient_ErrorStr",
    "IHttpClient_StateCode", "IHttpClient_GetProgress", "IHttpClient_Post", "IHttpClient_PostAnsi", "IHttpClient_Get",
    "IHttpClient_GetFile", "IHttpClient_GetStream", "IHttpClient_GetStreamRange", "IHttpClient_PutStream",
    "IHttpClient_Put", "IHttpClient_Head", "IHttpClient_PostStream", "IHttpClient_PostFile", "IHttpClient_Delete",
    "IHttpClient_Exists", "IHttpClient_Ping",
    "IMemoryStream_Open", "IMemoryStream_Memory", "IMemoryStream_Size", "IMemoryStream_SetSize",
    "IMemoryStream_Position", "IMemoryStream_SetPosition", "IMemoryStream_Close",
    "ICipherKey_StringEncrypt", "ICipherKey_StringDecrypt", "IGetLocalAppdataPath",
};
