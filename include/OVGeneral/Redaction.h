// The one redaction applied to everything the web API code logs or records: JSON documents, JSON
// texts, URLs. Secret members (password, pwd, passwd, accesskey, accessSecret, signature, token,
// OSSAccessKey, OSSAccessSecret, compared without regard to case, at any depth, also inside a
// member that holds JSON text such as "data") become "***"; so does the "configvalue" of an entry
// whose "configname" is OSSAccessKey or OSSAccessSecret. Every query value of a URL (the "x="
// payload included) becomes "***".
#pragma once

#include "SysUtils/JSON.h"
#include "SysUtils/Strings.h"

// The document's unformatted text with the secrets masked; the document itself is not changed.
WideString RedactedJson(const LJSON& document);
// The same for a JSON text; a text that is not JSON is replaced by its length only.
WideString RedactedJsonText(const WideString& text);
WideString RedactedUrl(const WideString& url);
// True when a member of this name holds a secret.
bool IsSecretMemberName(const WideString& name);
