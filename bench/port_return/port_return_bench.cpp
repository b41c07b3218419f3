// What watching for a lost port costs, and how soon a returning one is
// open again. The console (real main window, offscreen) loses its device
// behind a symbolic link; figures, one a line (name, value, unit):
//   port_return_cpu_<what>   share of one core the whole program used
//                            while the name was missing, a FIFO, a regular
//                            file or a device another program holds, and
//                            with the port open and idle for comparison
//   port_return_reopen_ms    median time from the link's return to the
//                            port being open (the watch runs every 500 ms)
// Options: --seconds S (per figure, default 5), --cycles N (default 9),
// --load (under the standard load), --smoke (a short run for the tests).
// Settings go to a temporary folder: the user's are never touched.
#include "conditions.h"
#include "console_start.h"
#include "platform/comport.h"
#include "platform/ui.h"
#include "pty_device.h"
#include "quorbel/quorbelmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PtyDevice;

void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` or the bound; false on the bound.
template <typename F>
bool SpinUntil(F done, int boundMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double CpuShare(int ms)
{
    const double cpu0 = benchsupport::CpuSeconds(false);
    QElapsedTimer wall;
    wall.start();
    Spin(ms);
    return 100.0 * (benchsupport::CpuSeconds(false) - cpu0) / (double(wall.elapsed()) / 1000.0);
}

void PointLink(const QByteArray &link, const std::string &target)
{
    ::unlink(link.constData());
    if (!target.empty() && ::symlink(target.c_str(), link.constData()) != 0) {
        std::fprintf(stderr, "cannot make the link %s\n", link.constData());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 5, cycles = 9;
    bool load = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            seconds = 0;
            cycles = 1;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (a == "--cycles" && i + 1 < argc) {
            cycles = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--load") {
            load = true;
        } else {
            std::fprintf(stderr, "usage: bench_port_return [--seconds S] [--cycles N] [--load] [--smoke]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the window is not what is measured
    QApplication app(argc, argv);
    platform::SetMessageBoxHook([](const platform::MessageBoxRequest &) { return int(platform::mrOk); });

    const QString linkPath = dir.path() + "/port";
    const QByteArray link = linkPath.toLocal8Bit();
    auto device = std::make_unique<PtyDevice>();
    PointLink(link, device->SlavePath());
    testsupport::WriteFile(dir.path() + "/dev.frm", "#define PING 01\n");
    TQuorbelForm &w = testsupport::StartConsole(dir.path() + "/program", dir.path() + "/dev.frm", linkPath);
    const int ms = std::max(seconds * 1000, 200);

    benchsupport::StandardLoad standard(load);
    benchsupport::PrintConditions("port_return", standard, "n/a");
    std::printf("port_return_cpu_open_idle %.2f %%core\n", CpuShare(ms));

    auto lose = [&] {
        device->CloseSlave();
        device->Hangup();
        PointLink(link, {});
        if (!SpinUntil([&] { return !w.ComPort->Connected() && w.WatchingForPort(); }, 10000)) {
            std::fprintf(stderr, "the console did not notice the loss\n");
            std::exit(1);
        }
    };
    auto giveBack = [&] {
        device = std::make_unique<PtyDevice>();
        PointLink(link, device->SlavePath());
    };

    lose();
    std::printf("port_return_cpu_missing_name %.2f %%core\n", CpuShare(ms));
    ::mkfifo(link.constData(), 0600);
    std::printf("port_return_cpu_fifo %.2f %%core\n", CpuShare(ms));
    ::unlink(link.constData());
    testsupport::WriteFile(linkPath, "notes\n");
    std::printf("port_return_cpu_regular_file %.2f %%core\n", CpuShare(ms));
    ::unlink(link.constData());
    {
        // Held by another program before the name comes back.
        device = std::make_unique<PtyDevice>();
        platform::ComPort holder;
        holder.Port = QString::fromStdString(device->SlavePath());
        holder.Open();
        PointLink(link, device->SlavePath());
        std::printf("port_return_cpu_busy_device %.2f %%core\n", CpuShare(ms));
        holder.Close();
    }
    if (!SpinUntil([&] { return w.ComPort->Connected(); }, 10000)) {
        std::fprintf(stderr, "the console did not reopen the released device\n");
        return 1;
    }

    std::vector<double> reopen;
    for (int c = 0; c < cycles; ++c) {
        lose();
        Spin(c * 37 % 500); // the link returns anywhere in the watch's period
        QElapsedTimer t;
        t.start();
        giveBack();
        if (!SpinUntil([&] { return w.ComPort->Connected(); }, 10000)) {
            std::fprintf(stderr, "the console did not reopen the device\n");
            return 1;
        }
        reopen.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(reopen.begin(), reopen.end());
    std::printf("port_return_reopen_ms %.1f ms\n", reopen[reopen.size() / 2]);
    std::printf("port_return_reopen_max_ms %.1f ms\n", reopen.back());
    DestroyQuorbelForms();
    return 0;
}
