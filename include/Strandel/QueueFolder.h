// Where upload job records live and which object-storage account they fall back to: the upload
// thread's queue folder (its temporary folder, created on demand) and the cloud-storage parameters
// of the process's server configuration. Tests put sources of their own in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "OVGeneral/OSSParam.h"
#include "SysUtils/Strings.h"

// The queue folder, ending with "/".
WideString GetQueueFolder();
// True when the entry lies inside the queue folder or inside the upload thread's folder of every
// account's queue folder: the only places where the queue deletes or sets aside files that its
// records name.
bool IsQueuePath(const WideString& path);
std::shared_ptr<const LOSSParam> GetQueueAccount();
// The account as far as it is known now, without asking the work server or waiting for a request
// under way (the view's thread calls it): null while a request for it is under way.
std::shared_ptr<const LOSSParam> GetKnownQueueAccount();
// Reads the account afresh (the keys server.ini holds now; in clinic mode the work server's) on a
// thread of its own, so that the view's thread never waits on the network: a ticket for the read,
// which covers every read asked before it. A test's account source is not read again.
uint64_t RereadQueueAccount();
// True once the read of the ticket (or a later one) has finished.
bool QueueAccountReread(uint64_t ticket);
// True when the settings file the account is read from was written since its last read (keys
// mended while the host runs); one look at the file, never waiting for a read under way. A test's
// account source never changes so.
bool QueueAccountFileChanged();
// Empty functions restore the defaults.
void SetQueueSources(std::function<WideString()> folder, std::function<std::shared_ptr<const LOSSParam>()> account);
