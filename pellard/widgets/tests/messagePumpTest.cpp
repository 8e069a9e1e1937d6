/*
 * Checks that messages and message boxes coming from other threads are handled on the GUI thread.
 * One test floods the bus from eight threads and lets a target count arrivals and check the order
 * per sender. The others install a Qt sink, call appMessageBox and have a timer answer the box,
 * since the call returns only once it is answered. The waits in the GUI thread run the event loop
 * that makes delivery possible, and each sink is uninstalled before it goes out of scope.
 */
#include "pellard/widgets/guiMessagePump.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"

#include "pellard/tests/guiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace uiLib;

// Counts payloads in existence. It is atomic because they are created on eight threads at once;
// zero at the end means none leaked.
std::atomic<int> messagePumpLive{0};
struct Payload : MessagePayload {
    Payload(int s, int n) : sender(s), seq(n) { ++messagePumpLive; }
    ~Payload() override { --messagePumpLive; }
    int sender, seq;
};

struct OrderCheck : IMessageTarget {
    int64_t onMessage(MessageId, int64_t, std::unique_ptr<MessagePayload>& payload) override {
        if (QThread::currentThread() != qApp->thread()) ++offThread;
        // The cast is unchecked, so only Payload objects may be posted to this target.
        auto* p = static_cast<Payload*>(payload.get());
        if (p->seq != next[p->sender]) ++outOfOrder;
        // Continues from the number received, so one lost message counts as one error: if 5 is
        // missing, 6 is wrong but 7 fits again.
        next[p->sender] = p->seq + 1;
        ++count;
        return 0;
    }
    // One slot per sender, indexed by its number 0 to 7, so more threads need a larger array.
    int next[8] = {};
    int count = 0;
    int outOfOrder = 0;
    int offThread = 0;
};

TEST(MessagePumpTest, PostsFromEightThreadsReachTheGuiThreadInOrder) {
    MessageBus& bus = MessageBus::instance();
    OrderCheck target;
    WindowHandle window = bus.addWindow(&target, "order check");
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) bus.post(window, WM_APP + 2, 0, std::make_unique<Payload>(t, i));
        });
    // Eight senders times 10000 posts. Waiting before the joins lets the GUI thread deliver while
    // they are still posting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.count == 80000; }, 60000));
    for (auto& s : senders) s.join();
    EXPECT_EQ(0, target.outOfOrder);
    EXPECT_EQ(0, target.offThread);
    bus.removeWindow(window);
    EXPECT_EQ(0, messagePumpLive.load());
}

TEST(MessagePumpTest, AWorkersBoxIsShownByTheGuiThreadAsAQtBox) {
    QtMessageSink sink;
    setMessageSink(&sink);
    bool offThreadWidget = false;
    // Qt takes a plain function pointer as handler, so the lambda can't capture anything and
    // reaches the flag through this static pointer.
    static bool* flag = &offThreadWidget;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QStringLiteral("thread"), Qt::CaseInsensitive)) *flag = true;
    });
    // -1 means no answer yet; the wait below ends when the worker stores the button's code.
    std::atomic<int> answer{-1};
    // The box runs its own loop on the GUI thread; a timer there answers it.
    QString shownText;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            EXPECT_EQ(box->thread(), qApp->thread());
            box->button(QMessageBox::Yes)->click();
        }
    });
    answerer.start(10);
    std::thread worker([&] { answer = appMessageBox("Unknown error.", MB_YESNO | MB_ICONERROR); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() >= 0; }, 20000));
    answerer.stop();
    EXPECT_EQ(QStringLiteral("Unknown error."), shownText);
    worker.join();
    qInstallMessageHandler(previous);
    setMessageSink(nullptr);
    EXPECT_EQ(IDYES, answer.load());
    EXPECT_FALSE(offThreadWidget);
}

// Enter on a question that may destroy something answers with its second
// button when the asker says so; otherwise with the first, as before.
TEST(MessagePumpTest, EnterOnAQuestionTakesTheDefaultTheAskerGave) {
    QtMessageSink sink;
    setMessageSink(&sink);
    struct Case {
        uint32_t type;
        int answer;
    };
    for (const Case& c :
         {Case{MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, IDCANCEL}, Case{MB_YESNO | MB_DEFBUTTON2, IDNO},
          Case{MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO}, Case{MB_OKCANCEL | MB_ICONQUESTION, IDOK}}) {
        QTimer enter;
        QObject::connect(&enter, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::keyClick(box, Qt::Key_Return);
        });
        // Started before the call, because appMessageBox blocks here on the GUI thread and the
        // timer can fire only from the box's own loop. With Yes, No and Cancel the second button
        // is No, hence IDNO.
        enter.start(20);
        EXPECT_EQ(appMessageBox("Delete it?", c.type), c.answer) << c.type;
    }
    setMessageSink(nullptr);
}

}  // namespace
