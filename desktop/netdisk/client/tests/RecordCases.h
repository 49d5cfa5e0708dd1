// The records and listings the tests of the record's mover and of the own-file judge start from:
// a record of a three-block upload with the facts of its own file on the server (its link,
// creation time, length and day) or without them, and what a listing shows under its name.
#pragma once

#include "client/NetDiskClient.h"
#include "client/OwnFileJudge.h"
#include "client/UploadRecords.h"

#include <string>

namespace recordtest {

const int kBlock = 0x80000;
const int64_t kSize = 2 * kBlock + 1000;  // three blocks
// Links as the server gives them (the client makes its URLs of them with its own settings).
const char* const kLink = "file/get/T1";
const char* const kTime = "2026-12-12 08:00:05";
const char* const kMd5 = "0123456789abcdef0123456789abcdef";

inline UpFileTaskRecord withFacts(int phase) {
  UpFileTaskRecord r;
  r.relpath = "a.bin";
  r.localFile = "/data/a.bin";
  r.size = kSize;
  r.mtime = "1700000000.100000000";
  r.blockSize = kBlock;
  r.phase = phase;
  r.ownLink = kLink;
  r.ownCreated = kTime;
  r.ownSize = kSize;
  r.ownDay = "2026-12-28";
  return r;
}

inline UpFileTaskRecord withoutFacts(int phase) {
  UpFileTaskRecord r = withFacts(phase);
  r.ownLink.clear();
  r.ownCreated.clear();
  r.ownDay.clear();
  r.ownSize = 0;
  return r;
}

inline ServerListing listed(bool finished, int64_t size, const std::string& link, const std::string& time,
                            const std::string& md5 = std::string()) {
  ServerListing l;
  l.state = ServerListing::LISTED;
  l.finished = finished;
  l.size = size;
  l.link = link;
  l.createdTime = time;
  l.md5 = md5;
  return l;
}

inline ServerListing stateOnly(ServerListing::State state) {
  ServerListing l;
  l.state = state;
  return l;
}

}  // namespace recordtest
