// Test sequences against the simulated device: N single-send steps run by
// the sequence runner, against N plain single sends through the same
// engine in the same run (each waits for its answer's row before the next),
// steps per second and their ratio; headless (the engine alone) and, with
// --window, on the main window's engine (offscreen), whose table shows
// every row. --memory runs a long headless sequence and prints the resident
// memory after each tenth of it: flat after the first thousand steps.
// Usage: bench_sequence [--smoke] [--steps N] [--window] [--memory N]
#include "engine/sequence_runner.h"
#include "platform/ui.h"
#include "quorbel/quorbelmain.h"
#include "console_start.h"
#include "files.h"
#include "conditions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// Resident memory of this process, in KiB.
long ResidentKiB()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::shared_ptr<sequence::Sequence> SendSteps(std::size_t steps)
{
    auto seq = std::make_shared<sequence::Sequence>();
    seq->definitions.Operationcodes.push_back({"PING", 0x01});
    sequence::Step step;
    step.kind = sequence::Step::Kind::Send;
    step.name = "send PING";
    step.frame.code = 0x01;
    step.frame.address = 0x01;
    sequence::AnswerExpectation ok;
    ok.status = sequence::AnswerKind::CrcOk;
    ok.operation = 0x01;
    step.expect.answers.push_back(ok);
    seq->steps.assign(steps, step);
    return seq;
}

struct Outcome {
    double seconds = 0;
    std::size_t passed = 0, total = 0;
    bool finished = false;
};

// Runs the sequence; calls sample(step index) after every step.
Outcome RunSequence(engine::Console &console, std::shared_ptr<sequence::Sequence> seq,
                    const std::function<void(std::size_t)> &sample = {})
{
    engine::SequenceRunner runner(console);
    Outcome o;
    o.total = seq->steps.size();
    QEventLoop loop;
    QObject::connect(&runner, &engine::SequenceRunner::StepFinished, [&](const engine::StepResult &r) {
        o.passed += r.verdict == engine::StepVerdict::Passed;
        if (sample)
            sample(r.index);
    });
    QObject::connect(&runner, &engine::SequenceRunner::Finished, [&] {
        o.finished = true;
        loop.quit();
    });
    QElapsedTimer t;
    t.start();
    runner.Start(std::move(seq));
    loop.exec();
    o.seconds = double(t.nsecsElapsed()) / 1e9;
    return o;
}

// The same number of single sends through the engine's own Send, each
// after the last one's answer row.
Outcome RunPlainSends(engine::Console &console, std::size_t sends, bool prompt)
{
    console.Port().SetPromptHandOver(prompt);
    Outcome o;
    o.total = sends;
    std::uint8_t frame[] = {0x01, 0x05, 0x01, 0, 0};
    protocol::Seal(frame);
    std::copy(std::begin(frame), std::end(frame), console.TxFrame);
    console.DefinitionsLoaded = true;
    QEventLoop loop;
    std::size_t answered = 0;
    auto next = [&] {
        if (answered == sends) {
            o.finished = true;
            loop.quit();
            return;
        }
        console.Send();
    };
    const auto conn = QObject::connect(&console, &engine::Console::RowsAdded, [&] {
        ++answered;
        ++o.passed;
        QTimer::singleShot(0, &console, next);
    });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(int(sends) * 50 + 10000);
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, &console, next);
    loop.exec();
    o.seconds = double(t.nsecsElapsed()) / 1e9;
    QObject::disconnect(conn);
    console.Port().SetPromptHandOver(false);
    return o;
}

void Print(const char *face, const Outcome &seq, const Outcome &plain, const Outcome &batched)
{
    std::printf("%s_sequence_steps_per_second %.0f steps/s\n", face, double(seq.total) / seq.seconds);
    std::printf("%s_sequence_steps_passed %zu of %zu steps\n", face, seq.passed, seq.total);
    // As a press of Send is answered: events handed over once per refresh.
    std::printf("%s_plain_sends_refresh_paced_per_second %.0f sends/s\n", face,
                double(batched.total) / batched.seconds);
    // With the answer handed over at once, as a sequence has it.
    std::printf("%s_plain_sends_per_second %.0f sends/s\n", face, double(plain.total) / plain.seconds);
    std::printf("%s_sequence_to_plain_ratio %.3f ratio\n", face,
                (double(seq.total) / seq.seconds) / (double(plain.total) / plain.seconds));
}

} // namespace

int main(int argc, char **argv)
{
    bool smoke = false, window = false;
    std::size_t steps = 10000, memorySteps = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf("Usage: bench_sequence [--smoke] [--steps N] [--window] [--memory N]\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--smoke"))
            smoke = true;
        else if (!std::strcmp(argv[i], "--window"))
            window = true;
        else if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::size_t(std::max(1, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--memory") && i + 1 < argc)
            memorySteps = std::size_t(std::max(1000, std::atoi(argv[++i])));
    }
    if (smoke) {
        steps = 200;
        if (memorySteps)
            memorySteps = 2000;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    int boxes = 0;
    platform::SetMessageBoxHook([&boxes](const platform::MessageBoxRequest &r) {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(r.text));
        return int(platform::mrOk);
    });

    // The simulated device, on a stable name.
    const QString link = home.filePath(QStringLiteral("device"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.start(QStringLiteral(SIM_PROGRAM), {QStringLiteral("--link"), link});
    for (int i = 0; i < 500 && !QFileInfo::exists(link); ++i)
        QThread::msleep(10);
    if (!QFileInfo::exists(link)) {
        std::fprintf(stderr, "the simulated device did not start\n");
        return 1;
    }
    std::printf("load_average %.2f load\n", benchsupport::LoadAverage());

    bool ok = true;
    std::unique_ptr<engine::Console> alone = std::make_unique<engine::Console>();
    engine::Console *console = alone.get();
    if (window) {
        const QString frm = home.filePath(QStringLiteral("bench.frm"));
        testsupport::WriteFile(frm, "#define PING 01\n#operationcode\n#define PING 01\n");
        TQuorbelForm &form = testsupport::StartConsole(home.filePath(QStringLiteral("program")), frm, link);
        console = form.Engine;
    } else {
        console->Port().Port = link;
        try {
            console->OpenPort();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the device did not open: %s\n", e.what());
            return 1;
        }
        // As the headless runner sets it: the rows do not pile up.
        console->SetDeleteAutomatically(true);
    }
    if (!console->Port().Connected()) {
        std::fprintf(stderr, "the device is not open\n");
        return 1;
    }
    const char *face = window ? "window" : "headless";
    // A short warm-up of both paths.
    RunSequence(*console, SendSteps(50));
    RunPlainSends(*console, 50, true);
    const Outcome seq = RunSequence(*console, SendSteps(steps));
    const Outcome plain = RunPlainSends(*console, steps, true);
    const Outcome batched = RunPlainSends(*console, std::min<std::size_t>(steps, 300), false);
    Print(face, seq, plain, batched);
    ok = ok && seq.finished && plain.finished && seq.passed == seq.total;

    if (memorySteps && !window) {
        const std::size_t tenth = memorySteps / 10;
        long first = 0, last = 0, peak = 0;
        const Outcome m = RunSequence(*console, SendSteps(memorySteps), [&](std::size_t i) {
            if (i + 1 == 1000)
                first = ResidentKiB();
            if ((i + 1) % tenth == 0) {
                const long kib = ResidentKiB();
                peak = std::max(peak, kib);
                last = kib;
                std::printf("memory_after_%zu_steps %ld KiB\n", i + 1, kib);
            }
        });
        std::printf("memory_growth_after_1000_steps %ld KiB\n", last - first);
        std::printf("memory_steps_per_second %.0f steps/s\n", double(m.total) / m.seconds);
        ok = ok && m.finished && m.passed == m.total;
    }
    std::printf("error_boxes %d boxes\n", boxes);
    alone.reset();
    if (window)
        DestroyQuorbelForms();
    sim.terminate();
    sim.waitForFinished(3000);
    return ok && boxes == 0 ? 0 : 1;
}
