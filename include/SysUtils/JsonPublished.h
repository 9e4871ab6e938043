// The JSON handles given to code outside the library (the JSON exports), while they live. Such code
// may keep a handle after its document was closed or its node deleted; looking the handle up here
// first tells a stale handle from a live one without touching it. Safe from any thread.
#pragma once

class LJSON;

// Registers a document or node handle as live. A node handle leaves by itself when its node is
// deleted (with its tree, its parent, or by a new load); a document leaves by WithdrawJsonHandle
// before it is destroyed.
void PublishJsonHandle(LJSON* handle);
void WithdrawJsonHandle(LJSON* handle);
bool IsPublishedJsonHandle(const void* handle);

// Called for every node handle that is destroyed with its node.
void ForgetPublishedJsonHandle(LJSON* handle);
