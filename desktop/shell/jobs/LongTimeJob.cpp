/*
 * Each job registers itself with the LongTimeTask runner under a fresh id when built and leaves
 * that registry when destroyed. Observers are held by shared reference under lock_.
 * notifyObservers copies the list, then calls each one outside the lock.
 */
#include "jobs/LongTimeJob.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <vector>

#include "jobs/LongTimeTask.h"

LongTimeJob::LongTimeJob()
    : mode(1),
      jobId_(LongTimeTask::instance()->newJobId()),
      registryUsers_(0),
      posted_(false),
      cancelRequested_(false) {
  LongTimeTask::instance()->registerJob(this);
}

LongTimeJob::~LongTimeJob() {
  // Waits until no cancelJob or removeJobObserver caller is still inside this job.
  LongTimeTask::instance()->forgetJob(this);
  std::list<Sptr<LongTimeJobObserver>> dropped;
  {
    pw::MutexGuard g(lock_);
    dropped.swap(observers_);
  }
  // The references are released here, outside the lock: a last release runs
  // the observer's destructor.
}

int LongTimeJob::addObserver(Sptr<LongTimeJobObserver> observer) {
  if (!observer) return -1;
  pw::MutexGuard g(lock_);
  observers_.push_back(observer);
  return 0;
}

int LongTimeJob::removeObserver(Sptr<LongTimeJobObserver> observer) {
  if (!observer) return -1;
  std::list<Sptr<LongTimeJobObserver>> removed;
  {
    pw::MutexGuard g(lock_);
    for (std::list<Sptr<LongTimeJobObserver>>::iterator it = observers_.begin();
         it != observers_.end();) {
      std::list<Sptr<LongTimeJobObserver>>::iterator next = it;
      ++next;
      // Every matching entry, duplicates included, moves to removed, so its references are
      // released after the lock is freed.
      if (*it == observer) removed.splice(removed.end(), observers_, it);
      it = next;
    }
  }
  return 0;
}

void LongTimeJob::notifyObservers() {
  std::vector<Sptr<LongTimeJobObserver>> snapshot;
  {
    pw::MutexGuard g(lock_);
    snapshot.assign(observers_.begin(), observers_.end());
  }
  for (size_t i = 0; i < snapshot.size(); ++i) {
    {
      pw::MutexGuard g(lock_);
      // Checked again under the lock so that an observer removed during the walk is not called;
      // onNotify itself runs unlocked.
      if (std::find(observers_.begin(), observers_.end(), snapshot[i]) == observers_.end())
        continue;  // removed since the walk began
    }
    snapshot[i]->onNotify(this);
  }
}

std::string LongTimeJob::getJobId() const { return jobId_; }
