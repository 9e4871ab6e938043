// What the operator is told when an exchange with a web service (the work server) failed, in the
// same words wherever it failed (a login, a study's registration, its final report): why no answer
// came, or that the server refused without a reason.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LHttpClient;

// Why the client's last exchange gave no answer (text: the body it got): the server answered with
// an HTTP failure (a gateway, a maintenance), stayed silent for timeOutSeconds, was reached but the
// connection broke before its answer (it may have taken the request), could not be reached, or
// answered nothing; empty when an answer came.
WideString NoAnswerReason(const LHttpClient& client, const AnsiString& text, int32_t timeOutSeconds);

// A refusal (an answer with its code) that names no reason of its own.
WideString UnexplainedRefusal(int32_t code);
