// Named and interruptible threads: the start and join protocol, failures kept and reported, stop
// requests ending waits at once.
#include "qcl/Error.h"
#include "qcl/Thread.h"
#include "tests/scriblet/LoggingScratch.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

namespace
{
// Log lines go to the scratch folder through the template installed beside the library.
test::LoggingScratch scratch;

// Body lets each test put its own thread body in `action`. Its destructor calls stop while the
// derived part, and so `action`, still exists, so every test ends by stopping the thread, whether
// or not it joined.
class Body : public qcl::InterruptibleThread
{
public:
    Body() : InterruptibleThread(L"Test") {}
    ~Body() override { stop(); }

    // The default does nothing, so start and join work before a test sets a body; tests replace it
    // only while no thread is running.
    std::function<void(Body&)> action = [](Body&) {};
    using InterruptibleThread::checkInterruption;
    using InterruptibleThread::waitFor;

protected:
    // Passes the object itself to the body, so the body can call waitFor and checkInterruption,
    // which the using-declarations above make public.
    void run() override { action(*this); }
};
} // namespace

TEST(InterruptibleThread, WaitForZeroReturnsAtOnceUnlessStopped)
{
    Body body;
    // When no stop was requested, a wait of zero or a negative wait is expected to return without
    // throwing.
    EXPECT_NO_THROW(body.waitFor(0));
    EXPECT_NO_THROW(body.waitFor(-5));
    // Once interrupted, even a zero wait throws, and the request stays pending until
    // clearInterruption removes it.
    body.interrupt();
    EXPECT_THROW(body.waitFor(0), qcl::NamedThread::ThreadMustStop);
    EXPECT_THROW(body.checkInterruption(), qcl::NamedThread::ThreadMustStop);
    body.clearInterruption();
    EXPECT_NO_THROW(body.checkInterruption());
}

TEST(InterruptibleThread, AStopRequestEndsALongWaitQuietly)
{
    Body body;
    int callbacks = 0;
    body.setErrorCallback([&](qcl::NamedThread*) { ++callbacks; });
    // The promise tells the test that the body has reached its wait, so interrupt arrives during
    // waitFor and not before start.
    std::promise<void> waiting;
    body.action = [&](Body& self) {
        waiting.set_value();
        // An hour-long wait: the test finishes in time only if the stop request ends it.
        self.waitFor(3600);
        ADD_FAILURE() << "the wait ended without a stop request";
    };
    body.start();
    waiting.get_future().wait();
    body.interrupt();
    body.join();
    EXPECT_FALSE(body.isRunning());
    // A run ended by ThreadMustStop is expected to count as a quiet end, with no callback and no
    // stored exception.
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(body.exception(), nullptr);
    // The request is cleared before the restart, otherwise the new run would begin with the old
    // stop pending.
    body.clearInterruption();

    // The same object runs again after the join.
    bool ranAgain = false;
    body.action = [&](Body&) { ranAgain = true; };
    body.start();
    body.join();
    EXPECT_TRUE(ranAgain);
}

TEST(NamedThread, AFailingBodyKeepsItsExceptionAndCallsTheCallbackOnce)
{
    Body body;
    std::vector<std::wstring> reports;
    body.setErrorCallback([&](qcl::NamedThread* thread) {
        try
        {
            // The callback is expected to run while the body's exception is current, so a bare
            // throw rethrows it for inspection.
            throw;
        }
        catch (const qcl::SystemError& error)
        {
            reports.push_back(thread->name() + L": " + error.message());
        }
    });
    body.action = [](Body&) { throw qcl::SystemError(L"Cannot open 'x'", ERROR_ACCESS_DENIED); };
    body.start();
    body.join();
    ASSERT_EQ(reports.size(), 1u);
    // rfind at position 0 is a prefix test: it checks that the report starts with the thread name,
    // the message and the code passed above.
    EXPECT_EQ(reports[0].rfind(L"Test: Cannot open 'x': Windows error 5", 0), 0u);
    EXPECT_FALSE(body.isRunning());
    ASSERT_NE(body.exception(), nullptr);
    EXPECT_THROW(std::rethrow_exception(body.exception()), qcl::SystemError);

    // A new start clears the stored exception.
    body.action = [](Body&) {};
    body.start();
    body.join();
    EXPECT_EQ(body.exception(), nullptr);
}

TEST(NamedThread, AThrowingCallbackIsLoggedAndTheRunningFlagStillCleared)
{
    Body body;
    body.setErrorCallback([](qcl::NamedThread*) { throw std::runtime_error("callback broke"); });
    body.action = [](Body&) { throw std::runtime_error("body broke"); };
    body.start();
    body.join();
    EXPECT_FALSE(body.isRunning());
    // The log is read from the scratch folder's application data, where the installed logging
    // template writes it.
    const std::string log = test::readFile(scratch.applicationData() + "/Logging/Wayfold.log");
    EXPECT_NE(log.find("qcl::NamedThread::threadMain\tThe error callback of thread 'Test' failed: callback broke"),
              std::string::npos)
        << log;
}

namespace
{
// A plain named thread whose owner never joins it.
class Counter : public qcl::NamedThread
{
public:
    // Runs are counted through a shared atomic, because the thread increments it while the test
    // reads it.
    explicit Counter(std::atomic<int>& runs) : NamedThread(L"Counter"), mRuns(runs) {}

protected:
    void run() override { ++mRuns; }

private:
    std::atomic<int>& mRuns;
};
} // namespace

TEST(NamedThread, AThreadThatEndedOnItsOwnIsJoinedBeforeItStartsAgainOrGoes)
{
    std::atomic<int> runs = 0;
    {
        Counter counter(runs);
        counter.start();
        // Busy-waits until the thread ends by itself, with no join.
        while (counter.isRunning())
            std::this_thread::yield();
        counter.start(); // no join in between: the ended thread is joined here
        while (counter.isRunning())
            std::this_thread::yield();
        EXPECT_TRUE(counter.joinable());
    } // destroyed with a joinable thread: joined, not terminated
    // Two runs show that the second start ran the body again after the implicit join.
    EXPECT_EQ(runs, 2);
}

TEST(NamedThread, JoinWithoutThreadOrFromTheThreadItselfIsAnError)
{
    Body body;
    try
    {
        // Joining when no thread was ever started is expected to throw std::system_error with
        // invalid_argument.
        body.join();
        FAIL() << "joined nothing";
    }
    catch (const std::system_error& error)
    {
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }

    std::promise<std::error_code> selfJoin;
    std::promise<void> started; // the thread is in place only once start has returned
    // The shared future is captured by value, so the body waits until start has returned and the
    // object holds its thread before it tries to join itself.
    body.action = [&, startedFuture = started.get_future().share()](Body& self) {
        startedFuture.wait();
        try
        {
            self.join();
            selfJoin.set_value({});
        }
        catch (const std::system_error& error)
        {
            selfJoin.set_value(error.code());
        }
    };
    body.start();
    started.set_value();
    // A thread joining itself is expected to report resource_deadlock_would_occur instead of
    // hanging.
    EXPECT_EQ(selfJoin.get_future().get(), std::errc::resource_deadlock_would_occur);
    body.join();
}

TEST(NamedThread, StartingWhileRunningIsRefused)
{
    Body body;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The body blocks until release, so the thread is certainly still running when start is called
    // the second time.
    body.action = [released](Body&) { released.wait(); };
    body.start();
    // The release comes after the check; if the body could end first, the second start would be
    // taken as a restart.
    EXPECT_THROW(body.start(), std::logic_error);
    release.set_value();
    body.join();
}
