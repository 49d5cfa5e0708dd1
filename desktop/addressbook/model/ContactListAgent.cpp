/*
 * Posts contact-list jobs to the long-time task and observes them, keeping the ids of jobs still
 * running. When an update job ends, its fetched tree is built into the model, or its failure
 * status is passed to the listeners. stateMutex_ guards the user, password and stop flag;
 * jobIdMutex_ guards the id list. A job's id is recorded before it is posted and removed when its
 * notification is handled, and that removal decides whether the notification is acted on.
 */
#include "addressbook/ContactListAgent.h"

#include <ace/Guard_T.h>

#include <new>

#include "addressbook/AddressBookClient.h"
#include "addressbook/ContactListJob.h"
#include "corvane/ResourceListsAppUsage.h"
#include "jobs/LongTimeTask.h"
#include "log/IM_LogManager.h"
#include "log/IM_Trace.h"
#include "sso/SsoClient.h"
#include "util/Config.h"

typedef pw::MutexGuard Guard;

void AgentBase::detachJobObserver(const std::string& jobId, Sptr<LongTimeJobObserver> observer) {
  LongTimeTask::instance()->removeJobObserver(jobId, observer);
}

ContactListAgent::ContactListAgent() : codingFormat_(CODING_GB2312), stopFlag_(false) {
  IM_TRACE("ContactListAgent::ContactListAgent");
}

ContactListAgent::~ContactListAgent() {
  IM_TRACE("ContactListAgent::~ContactListAgent");
  cancelAllJobs(1);
}

void ContactListAgent::cancelAllJobs(int flag) {
  // A flag of 0 cancels nothing.
  if (flag == 0) return;
  std::vector<std::string> ids;
  // The ids are copied under the lock and cancelled outside it. A cancel notifies observers on
  // this thread, which reaches onNotify and removeJobId, and removeJobId takes jobIdMutex_ again.
  copyJobIds(ids);
  for (size_t i = 0; i < ids.size(); ++i) LongTimeTask::instance()->cancelJob(ids[i]);
}

void ContactListAgent::stop() {
  IM_TRACE("ContactListAgent::stop");
  {
    Guard g(stateMutex_);
    // The flag is set before the jobs are cancelled. update clears it again only after a job has
    // been posted.
    stopFlag_ = true;
  }
  cancelAllJobs(1);
}

bool ContactListAgent::isStopped() {
  Guard g(stateMutex_);
  return stopFlag_;
}

void ContactListAgent::setUserId(const std::string& userId) {
  Guard g(stateMutex_);
  userId_ = userId;
}

void ContactListAgent::setPassword(const std::string& password) {
  Guard g(stateMutex_);
  password_ = password;
}

void ContactListAgent::addListener(IContactListListener* listener) {
  IM_TRACE("ContactListAgent::addListener");
  listeners_.add(listener);
}

void ContactListAgent::removeListener(IContactListListener* listener) {
  IM_TRACE("ContactListAgent::removeListener");
  listeners_.remove(listener);
}

void ContactListAgent::addJobId(const std::string& id) {
  IM_TRACE("ContactListAgent::addJobId");
  if (id.empty()) return;
  Guard g(jobIdMutex_);
  jobIds_.push_back(id);
}

bool ContactListAgent::removeJobId(const std::string& id) {
  IM_TRACE("ContactListAgent::removeJobId");
  // Returns true for the first removal only. A cancelled job notifies once in cancel and again
  // when execute ends, so only the first notification is handled.
  if (id.empty()) return false;
  Guard g(jobIdMutex_);
  for (std::vector<std::string>::iterator it = jobIds_.begin(); it != jobIds_.end(); ++it) {
    if (*it == id) {
      jobIds_.erase(it);
      return true;
    }
  }
  return false;
}

void ContactListAgent::copyJobIds(std::vector<std::string>& out) {
  Guard g(jobIdMutex_);
  out = jobIds_;
}

Sptr<LongTimeJobObserver> ContactListAgent::selfAsObserver() {
  Sptr<ContactListAgent> held = AddressBookClient::instance()->getAgent();
  // The observer is the client's own shared pointer to this agent. Any agent the client does not
  // hold gets an empty observer.
  if (held.get() != this) return Sptr<LongTimeJobObserver>();
  return Sptr<LongTimeJobObserver>(held);
}

int ContactListAgent::update(int flags) {
  IM_TRACE("ContactListAgent::update");
  // nothrow: on allocation failure job is null, dealJob returns 1, and deleting null does nothing.
  CL_UpdateJob* job = new (std::nothrow) CL_UpdateJob;
  if (job != 0) job->setUpdateFlag(flags);
  int rc = dealJob(job);
  // A job that was not posted is deleted here.
  if (rc != 0) {
    delete job;
    return rc;
  }
  Guard g(stateMutex_);
  stopFlag_ = false;
  return 0;
}

int ContactListAgent::dealJob(ContactListJob* job) {
  IM_TRACE("ContactListAgent::dealJob");
  if (job == 0) {
    IM_LOG_WARN("Post a NULL command!");
    return 1;
  }
  // The id is recorded before posting, so a notification from the job thread finds it. It is
  // removed again if posting fails.
  std::string id = job->getJobId();
  addJobId(id);
  job->addObserver(selfAsObserver());

  Config* config = Config::instance();
  std::string ssoServer = config->getStrValue("SSO", "server", "");
  std::string xcapServer = config->getStrValue("XCAP", "server", "");
  std::string user;
  std::string password;
  {
    // The credentials are copied under the lock and then set on the job outside it.
    Guard g(stateMutex_);
    user = userId_;
    password = password_;
  }
  job->codingFormat = codingFormat_;
  job->xcapUserID(user);
  job->xcapPassword(password);
  SsoClient* sso = SsoClient::instance();
  if (sso != 0) sso->setServer(ssoServer);
  job->xcapAddress(xcapServer);
  job->xcapAuthenticateMode(AUTH_SSO);

  if (LongTimeTask::instance()->postJob(job) != 0) {
    IM_LOG_WARN("postJob is failed !");
    removeJobId(id);
    return 1;
  }
  return 0;
}

void ContactListAgent::onNotify(LongTimeJob* job) {
  if (job == 0) return;
  std::string id = job->getJobId();
  // Only a job still tracked is handled; the observer is detached either way.
  if (removeJobId(id)) {
    CL_UpdateJob* update = dynamic_cast<CL_UpdateJob*>(job);
    if (update != 0) handleUpdateJob(update);
  }
  detachJobObserver(id, selfAsObserver());
}

void ContactListAgent::handleUpdateJob(CL_UpdateJob* job) {
  // Only update jobs (type 1) build the model.
  if (job->getJobType() != 1) return;
  // A cancelled job reports 2 even when its aborted request has already stored its own result.
  int status = job->isCancelled() ? 2 : job->getStatus();
  // A nonzero status reaches the listeners with an empty model.
  if (status != 0) {
    OnUpdate(status);
    return;
  }
  // The job has ended: its tree is read in place (the build copies what it keeps). A stop of
  // the job asked for meanwhile (the program ending) ends the build. When nobody else holds the
  // fetched tree (the usage that cached it is gone), the build frees it as it goes.
  std::shared_ptr<const tree<TreeNode>> fetched = job->takeBuddyTree();
  if (!fetched) {
    OnUpdate(tree<TreeNode>(), 0, job);
  } else if (fetched.use_count() == 1) {
    tree<TreeNode>& own = const_cast<tree<TreeNode>&>(*fetched);  // made mutable by the usage
    buildModel(&own, own, 0, job);
  } else {
    OnUpdate(*fetched, 0, job);
  }
}

void ContactListAgent::OnUpdate(int status) {
  IM_TRACE("ContactListAgent::OnUpdate");
  OnUpdate(std::vector<Sptr<INode>>(), std::map<std::string, Sptr<INode>>(),
           std::map<std::string, Sptr<INode>>(), status);
}

void ContactListAgent::OnUpdate(const std::vector<Sptr<INode>>& rootGroups,
                                std::map<std::string, Sptr<INode>> groups,
                                std::map<std::string, Sptr<INode>> contacts, int status) {
  IM_TRACE("ContactListAgent::OnUpdate");
  notifyListeners(rootGroups, groups, contacts, status);
}

size_t ContactListAgent::notifyListeners(const std::vector<Sptr<INode>>& rootGroups,
                                         const std::map<std::string, Sptr<INode>>& groups,
                                         const std::map<std::string, Sptr<INode>>& contacts,
                                         int status) {
  // Each listener gets the same root groups, maps and status.
  return listeners_.forEach([&](IContactListListener* listener) {
    listener->OnUpdate(rootGroups, groups, contacts, status);
  });
}

NodeKind ContactListAgent::classifyNode(const TreeNode& node) {
  const std::string selector = node.selector();
  // The group-list prefix is tested first, so a selector matching both prefixes counts as groups.
  // Example: a buddy node whose selector has neither prefix gives NODE_OTHER_CONTACT.
  bool groups = selector.compare(0, ResourceListsAppUsage::GROUP_LIST_NAME.size(),
                                 ResourceListsAppUsage::GROUP_LIST_NAME) == 0;
  bool mybuddys = !groups && selector.compare(0, ResourceListsAppUsage::MYBUDDYS_NODE.size(),
                                              ResourceListsAppUsage::MYBUDDYS_NODE) == 0;
  switch (node.nodeType()) {
    case ELEMENT_GROUP:
      return groups ? NODE_GROUPS_GROUP : mybuddys ? NODE_MYBUDDYS_GROUP : NODE_OTHER_GROUP;
    case ELEMENT_BUDDY:
      return groups ? NODE_GROUPS_CONTACT : mybuddys ? NODE_MYBUDDYS_CONTACT : NODE_OTHER_CONTACT;
    default:
      return NODE_OTHER_TYPE;
  }
}
