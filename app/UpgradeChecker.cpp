/*
 * Runs a background thread that polls a configured address for upgrade information and reports a
 * newer version to mNewVersionHandler. After an initial delay, each round fetches a small JSON
 * answer, reads its version and, only when that version is newer, its installer address. The round
 * then waits the polling interval after a success or the retry interval after a failure. stop
 * closes the session's socket so that a transfer in progress ends, and the interruptible wait on
 * mCondition ends early once the thread is interrupted.
 */
#include "app/UpgradeChecker.h"

#include "json_spirit/Reader.h"
#include "json_spirit/Value.h"
#include "qcl/Error.h"
#include "qcl/Format.h"
#include "qcl/Log.h"
#include "qcl/qcl_scope.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace dwl
{
namespace
{
// The upgrade information is a version and an address: anything much longer is not the upgrade information.
constexpr std::size_t kMaximumAnswerSize = 64 * 1024;

// Fractional seconds, for the log of how long the thread will wait.
double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::int64_t wholeSeconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}
} // namespace

// The thread is given a name here but does nothing until it is started.
UpgradeChecker::UpgradeChecker() : qcl::InterruptibleThread(L"Upgrade Checker") {}

UpgradeChecker::~UpgradeChecker()
{
    // A destructor must not throw, so any failure to stop is only logged.
    try
    {
        stop();
    }
    catch (...)
    {
        QCL_LOG_ERROR(L"Cannot stop the upgrade checker: " << qcl::currentExceptionMessage());
    }
}

void UpgradeChecker::stop()
{
    // The guard is declared before the flag is set, so the socket flag is reset even when stopping
    // throws; a later session can then use its socket again.
    qcl::scope::Guard allowSockets([this] { mSession.setMustCloseSocket(false); });
    mSession.setMustCloseSocket(true);
    qcl::InterruptibleThread::stop();
}

void UpgradeChecker::run()
{
    // An empty address ends the thread at once, with no checks at all.
    if (mUpgradeInfoUrl.empty())
    {
        QCL_LOG_INFO(L"Upgrade info URL has not been specified. There will be no automatic upgrade.");
        return;
    }
    wait(mDelay, "");
    for (;;)
    {
        // For example, with a polling interval of 24 hours and a retry interval of 1 hour, a
        // failed check waits 1 hour and a successful one 24 hours. A retry interval of 0 makes
        // failures wait the polling interval as well. If the chosen wait is 0, the thread stops.
        std::chrono::milliseconds next = mPollingInterval;
        if (!checkForUpgrade() && mRetryInterval.count() != 0)
            next = mRetryInterval;
        if (next.count() == 0)
        {
            QCL_LOG_INFO(L"No repetition of the upgrade check is configured. Stopping upgrade checker.");
            return;
        }
        wait(next, " again");
    }
}

UpgradeChecker::Offer UpgradeChecker::readUpgradeInfo(const std::string& answer, const Version& running)
{
    const json_spirit::Value info = json_spirit::parse(answer);
    // The installer address is read only for a newer version, so an answer naming an equal or
    // older version may omit "url" altogether.
    Offer offer{Version::fromJson(info["version"]), {}};
    if (running < offer.version)
        offer.installerUrl = info["url"].getString();
    return offer;
}

bool UpgradeChecker::checkForUpgrade()
{
    try
    {
        QCL_LOG_INFO(L"Checking if there is a software upgrade available...");
        std::string answer;
        // The writer caps the answer at kMaximumAnswerSize bytes.
        mSession.setWriter(url::StringWriter(&answer, kMaximumAnswerSize));
        mSession.setUrl(mUpgradeInfoUrl);
        QCL_LOG_TRACE(L">>> HTTP GET " << qcl::string::escaped(mUpgradeInfoUrl));
        mSession.perform();

        const Offer offer = readUpgradeInfo(answer, mCurrentVersion);
        QCL_LOG_TRACE(L"<<< Upgrade version available on server = " << offer.version.toWString());
        if (mCurrentVersion < offer.version)
        {
            // What came over TLS is fetched over TLS: an installer in clear could be replaced on the way.
            if (url::hasScheme(mUpgradeInfoUrl, "https") && !url::hasScheme(offer.installerUrl, "https"))
                throw qcl::basic_runtime_error<wchar_t>(qcl::format(
                    L"The upgrade information from an https address names a plain installer address "
                    L"'%1%'",
                    offer.installerUrl));
            QCL_LOG_INFO(L"There is an upgrade to version "
                         << offer.version.toWString() << L" available at "
                         << qcl::string::escaped(offer.installerUrl, L'\''));
            mNewVersionHandler(offer.version, offer.installerUrl);
        }
        else
            QCL_LOG_INFO(L"The currently available upgrade version "
                         << offer.version.toWString() << L" in no more recent than the current client "
                         << mCurrentVersion.toWString());
        // The return value is false only for a std::runtime_error; run uses it to choose the retry
        // interval.
        return true;
    }
    catch (const std::runtime_error&)
    {
        QCL_LOG_ERROR(L"!!! Cannot check for upgrade: " << qcl::currentExceptionMessage());
        return false;
    }
}

void UpgradeChecker::wait(std::chrono::milliseconds duration, const char* again)
{
    QCL_LOG_TRACE(L">>> Waiting for " << seconds(duration) << L" seconds before checking for upgrade" << again
                                      << L"...");
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(mMutex);
        // The predicate guards against spurious wakeups and ends the wait as soon as the thread is
        // interrupted.
        mCondition.wait_for(lock, duration, [this] { return isInterrupted(); });
    }
    // This is called after the lock's scope closes, so its handling of an interruption never runs
    // with mMutex held.
    checkInterruption();
    QCL_LOG_TRACE(L"<<< Woke up after " << wholeSeconds(std::chrono::steady_clock::now() - start)
                                        << L" seconds to check for upgrade");
}
} // namespace dwl
