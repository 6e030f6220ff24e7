/*
 * Puts a switchable failure in front of the in-process host's services. An override that can fail
 * first asks Fails, which counts the call and looks it up in the failure table; it then either
 * returns its failure value or forwards to InProcessHost. The table's lock is released before
 * forwarding, so a slow host call does not hold up SetFailing or other threads.
 */
#include "faulty_host.h"

#include <string.h>

// Each call has one entry, so failing it again replaces the earlier path part; `pathPart` is
// ignored when `failing` is false.
void FaultyHost::SetFailing(HostCall call, bool failing, const std::string& pathPart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (failing)
    m_failing[static_cast<int>(call)] = pathPart;
  else
    m_failing.erase(static_cast<int>(call));
}

bool FaultyHost::Fails(HostCall call, const char* path) {
  // Counted before the lookup, so CallCount includes the calls that were made to fail.
  ++m_calls[static_cast<int>(call)];
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_failing.find(static_cast<int>(call));
  if (it == m_failing.end())
    return false;
  // Calls without a path pass null, so a non-empty part never fails them: ReadFile set with
  // "timeshift" still reads.
  return it->second.empty() || (path != nullptr && strstr(path, it->second.c_str()) != nullptr);
}

bool FaultyHost::AcceptAddonHelper() {
  return !Fails(HostCall::RegisterAddon) && InProcessHost::AcceptAddonHelper();
}

bool FaultyHost::AcceptPvrHelper() {
  return !Fails(HostCall::RegisterPvr) && InProcessHost::AcceptPvrHelper();
}

bool FaultyHost::GetSetting(const char* name, void* value) {
  return !Fails(HostCall::GetSetting) && InProcessHost::GetSetting(name, value);
}

// Only counted: a SetFailing entry for this call has no effect.
void FaultyHost::QueueNotification(int level, const char* message) {
  ++m_calls[static_cast<int>(HostCall::QueueNotification)];
  InProcessHost::QueueNotification(level, message);
}

void* FaultyHost::OpenFile(const char* path, unsigned int flags) {
  return Fails(HostCall::OpenFile, path) ? nullptr : InProcessHost::OpenFile(path, flags);
}

void* FaultyHost::OpenFileForWrite(const char* path, bool overwrite) {
  return Fails(HostCall::OpenFileForWrite, path) ? nullptr
                                                 : InProcessHost::OpenFileForWrite(path, overwrite);
}

// A failed read leaves `buffer` untouched, as the base is not reached.
int64_t FaultyHost::ReadFile(void* file, void* buffer, int64_t size) {
  return Fails(HostCall::ReadFile) ? 0 : InProcessHost::ReadFile(file, buffer, size);
}

int FaultyHost::WriteFile(void* file, const void* buffer, int64_t size) {
  return Fails(HostCall::WriteFile) ? -1 : InProcessHost::WriteFile(file, buffer, size);
}

int64_t FaultyHost::SeekFile(void* file, int64_t position, int whence) {
  return Fails(HostCall::SeekFile) ? -1 : InProcessHost::SeekFile(file, position, whence);
}

int64_t FaultyHost::GetFilePosition(void* file) {
  ++m_calls[static_cast<int>(HostCall::GetFilePosition)];
  return InProcessHost::GetFilePosition(file);
}

int64_t FaultyHost::GetFileLength(void* file) {
  ++m_calls[static_cast<int>(HostCall::GetFileLength)];
  return InProcessHost::GetFileLength(file);
}

// Never fails, so a handle is passed on for closing even while reads or writes are failing.
void FaultyHost::CloseFile(void* file) {
  ++m_calls[static_cast<int>(HostCall::CloseFile)];
  InProcessHost::CloseFile(file);
}

bool FaultyHost::DeleteFile(const char* path) {
  return !Fails(HostCall::DeleteFile, path) && InProcessHost::DeleteFile(path);
}
