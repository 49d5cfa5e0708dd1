/*
 * Runs netdisk tasks away from the engine thread, either one at a time on a single queued worker
 * or each on its own detached thread, and hands their results back to the engine thread as
 * commands. postTask wraps a task in a message block that svc pulls off the queue, runs unless
 * canceled, and deletes. stop puts a hangup marker at the head of the queue, joins the worker,
 * then deletes whatever tasks are still queued. Detached threads are tallied in one process-wide
 * counter, so waitDetached can block until every one of them has finished. Results the engine
 * refuses are deleted rather than leaked.
 */
#include "client/NetDiskTaskThread.h"

#include "client/NetDiskCommands.h"
#include "client/NetDiskEngineThread.h"
#include "jobs/LongTimeTask.h"
#include "log/IM_LogManager.h"
#include "protocol/SyncProtocol.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Manager.h>

namespace {

// Detached task threads alive; waitDetached waits for zero.
struct DetachedCount {
  // The condition is built on the native mutex of lock, so cond.wait() releases lock while it
  // sleeps and takes it back before returning.
  DetachedCount() : cond(lock.native()), count(0) {}
  pw::Mutex lock;
  ACE_Condition_Thread_Mutex cond;  // signalled when count drops
  int count PW_GUARDED_BY(lock);
};

DetachedCount& detached() {
  static DetachedCount* d = new DetachedCount();  // never freed: threads may outlive statics
  return *d;
}

// Takes ownership of command: after a successful post the engine thread owns it, and otherwise it
// is deleted here.
void postOrDrop(NetDiskCommandBase* command) {
  if (NetDiskEngineThread::instance()->postCommand(command) != 0) {
    IM_LOG_ERROR("NetDiskTaskThread, [status = engine refused a result]");
    delete command;
  }
}

}  // namespace

// Stamps the task's space step on the result so the value travels back to the engine thread with
// it.
void NetDiskTaskBase::postResult(NetDiskCommandBase* command) const {
  command->setSpaceStep(spaceStep_);
  postOrDrop(command);
}

// Fetches space usage and the folder tree with the user's credentials and posts one listing
// result, on failure as well as on success.
void ListFileTask::execute() {
  ListFileResultCommand* result = new ListFileResultCommand(requestNumber_);
  result->serverSteps = serverSteps;
  // Also a failed listing belongs to its user: it must not empty another
  // user's list.
  result->setOwnerUserId(userId_);
  CSyncProtocol protocol(userId_, password_);
  double used = 0.0, total = 0.0;
  NodeTree nodes;
  // The folder is only read once GetSpaceInfo has succeeded, and both calls must succeed for the
  // result to carry any files.
  bool ok = protocol.GetSpaceInfo(used, total) && protocol.GetFolderInfo(folder_, nodes);
  if (!ok) {
    IM_LOG_ERROR("ListFileTask::execute call GetFolderInfo return error.");
    result->error = NETDISK_ERR_LIST_FAILED;
  } else {
    IM_LOG_INFO("ListFileTask::execute call GetFolderInfo return success.");
    result->usedSpace = used;
    result->totalSpace = total;
    result->error = NETDISK_OK;
    // Pre-order walk over the whole tree; folders, null nodes and nodes that are not CFileInfo are
    // skipped. A link is added only when both the name and the link are non-empty, and facts are
    // keyed by name, so a later node with the same name overwrites an earlier one.
    for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) {
      CNodeInfo* node = *it;
      if (node == 0 || node->isFolder) continue;
      CFileInfo* file = dynamic_cast<CFileInfo*>(node);
      if (file == 0) continue;
      NetDiskFileItem item;
      item.name = file->name;
      item.size = file->size;
      item.created = file->created;
      item.nocomplete = file->nocomplete;
      item.hidden = false;
      result->files.push_back(item);
      if (!file->name.empty() && !file->downloadLink.empty())
        result->links.insert(std::make_pair(file->name, file->downloadLink));
      if (!file->name.empty()) result->facts[file->name] = ServerListing::of(*file);
    }
  }
  // The tree holds raw node pointers owned here, so they are freed on both the success and the
  // failure path before the result goes out.
  for (NodeTree::pre_order_iterator it = nodes.begin(); it != nodes.end(); ++it) delete *it;
  nodes.clear();
  postOrDrop(result);
}

void GetDownUrlTask::execute() {
  CSyncProtocol protocol(userId_, password_);
  GetDownUrlResultCommand* result = new GetDownUrlResultCommand(requestNumber_);
  // Every requested name gets an entry in fetched; a name whose link could not be fetched maps to
  // an empty url instead of being left out.
  for (size_t i = 0; i < names_.size(); ++i) {
    std::string url;
    if (protocol.getDownloadLinks(names_[i], url)) {
      IM_LOG_INFO("GetDownUrlTask::execute, [fileName = %s, url = %s]", names_[i].c_str(), url.c_str());
    } else {
      IM_LOG_ERROR("GetDownUrlTask::execute call getDownloadLink fail, fileName(%s).", names_[i].c_str());
      url.clear();
    }
    result->fetched.insert(std::make_pair(names_[i], url));
  }
  result->known = knownLinks;
  result->setOwnerUserId(userId_);
  postOrDrop(result);
}

NetDiskTaskThread* NetDiskTaskThread::instance() { return NetDiskTaskThreadSingleton::instance(); }

NetDiskTaskThread::NetDiskTaskThread() : running_(false) {}

int NetDiskTaskThread::start() { return open(); }

// Idempotent under lock_: a second start while the worker runs returns 0. The queue is activated
// before the single joinable thread is spawned, and running_ is set only once the spawn succeeds.
int NetDiskTaskThread::open(void*) {
  pw::MutexGuard guard(lock_);
  if (running_) return 0;
  msg_queue()->activate();
  if (activate(THR_NEW_LWP | THR_JOINABLE | THR_INHERIT_SCHED, 1) == -1) {
    IM_LOG_ERROR("NetDiskTaskThread, [status = Start failed]");
    return -1;
  }
  running_ = true;
  return 0;
}

// Returns -1 for a null task or a failed enqueue, and 0 once the worker thread's queue holds the
// task.
int NetDiskTaskThread::postTask(NetDiskTaskBase* task) {
  if (task == 0) return -1;
  NetDiskTaskData* data = new NetDiskTaskData(task);
  if (putq(data) == -1) {
    IM_LOG_ERROR("postTask. putq Faild");
    delete data;
    return -1;
  }
  return 0;
}

// The loop ends on a queue error, on the hangup marker, or on a block that is not NetDiskTaskData.
// A canceled task is deleted without being run.
int NetDiskTaskThread::svc() {
  for (;;) {
    ACE_Message_Block* block = 0;
    if (getq(block) == -1) {
      IM_LOG_ERROR("NetDiskTaskThread, [status = Got object from queue error]");
      break;
    }
    // The hangup marker is a shared block, so it is compared by address and never deleted here.
    if (block == LongTimeTask::hangupBlock()) break;
    NetDiskTaskData* data = dynamic_cast<NetDiskTaskData*>(block);
    if (data == 0) {
      IM_LOG_ERROR("NetDiskTaskThread, [status = Got invalid object]");
      break;
    }
    NetDiskTaskBase* task = data->task();
    if (task != 0 && !task->isCanceled()) task->execute();
    delete task;
    delete data;
  }
  return 0;
}

// Only the first check of running_ is taken under lock_. The lock is not held during the join, so
// svc and other callers are not blocked while the worker finishes its current task.
void NetDiskTaskThread::stop() {
  {
    pw::MutexGuard guard(lock_);
    if (!running_) return;
  }
  // The marker goes first in line: queued tasks are not run.
  ungetq(LongTimeTask::hangupBlock());
  wait();
  // A zero time value makes each dequeue_head return at once instead of blocking. It is reset
  // before every call, so draining ends as soon as the queue is empty.
  ACE_Time_Value now(ACE_Time_Value::zero);
  ACE_Message_Block* block = 0;
  while (msg_queue()->dequeue_head(block, &now) != -1) {
    NetDiskTaskData* data = dynamic_cast<NetDiskTaskData*>(block);
    if (data != 0) {
      delete data->task();
      delete data;
    }
    now = ACE_Time_Value::zero;
  }
  pw::MutexGuard guard(lock_);
  running_ = false;
}

// Runs the task unless it is canceled, and always deletes it; a null task is ignored.
int NetDiskTaskThread::runDetachedTask(NetDiskTaskBase* task) {
  if (task != 0) {
    if (!task->isCanceled()) task->execute();
    delete task;
  }
  return 0;
}

// The count drops only after the task has run and been deleted, and broadcast wakes every thread
// waiting in waitDetached.
ACE_THR_FUNC_RETURN NetDiskTaskThread::detachedEntry(void* arg) {
  runDetachedTask(static_cast<NetDiskTaskBase*>(arg));
  DetachedCount& d = detached();
  pw::MutexGuard guard(d.lock);
  --d.count;
  d.cond.broadcast();
  return 0;
}

// The count is raised before the spawn, so waitDetached cannot return while a thread is just
// starting. If the spawn fails, the task is deleted, the count is lowered again and waiters are
// woken, and -1 is returned.
int NetDiskTaskThread::spawnDetached(NetDiskTaskBase* task) {
  if (task == 0) return -1;
  DetachedCount& d = detached();
  {
    pw::MutexGuard guard(d.lock);
    ++d.count;
  }
  if (ACE_Thread_Manager::instance()->spawn_n(1, &NetDiskTaskThread::detachedEntry, task,
                                              THR_NEW_LWP | THR_DETACHED) == -1) {
    IM_LOG_ERROR("NetDiskTaskThread, [status = detached thread not started]");
    delete task;
    pw::MutexGuard guard(d.lock);
    --d.count;
    d.cond.broadcast();
    return -1;
  }
  return 0;
}

// Blocks until every detached task thread has finished; it returns at once when none are alive.
void NetDiskTaskThread::waitDetached() {
  DetachedCount& d = detached();
  pw::MutexGuard guard(d.lock);
  while (d.count > 0) d.cond.wait();
}
