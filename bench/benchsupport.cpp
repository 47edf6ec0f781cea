/*
 * Supports the benchmark programs: it prepares the process before the application exists, keeps a
 * run's side effects in a temporary place, answers message boxes, injects taps and turns samples
 * into printed figures. The platform setup has to come before QApplication is constructed, because
 * the platform plugin is chosen then. BoxCloser needs the application to exist, as it filters the
 * events of the whole program.
 */
#include "benchsupport.h"

#include "desktop/programend.h"
#include "main_window/recordfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace Bench {

namespace {

QtMessageHandler passOn = nullptr;

// The offscreen platform says it cannot raise windows or pass size hints each time the
// program asks; hundreds of those lines would bury anything that matters.
void dropPlatformNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1StringView("This plugin does not support")))
        return;
    if (passOn)
        passOn(type, context, message);
}

} // namespace

void useOffscreenPlatform()
{
    passOn = qInstallMessageHandler(dropPlatformNotes);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No screen reader listens here; the bridge would only add noise to the figures.
    if (qEnvironmentVariableIsEmpty("QT_ACCESSIBILITY"))
        qputenv("QT_ACCESSIBILITY", "0");
}

Sandbox::Sandbox()
{
    // The folder member is built before this body runs, so its path already exists here.
    RecordFile::setDirectory(folder.path());
    Program::setEndHandler([this] { ++endings; });
}

Sandbox::~Sandbox()
{
    // The handler captures this object, so it is removed before the object goes; the record path
    // is reset while the folder still exists, since members are destroyed after this body.
    Program::setEndHandler({});
    RecordFile::setDirectory({});
}

BoxCloser::BoxCloser() { qApp->installEventFilter(this); }

BoxCloser::~BoxCloser()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool BoxCloser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            ++shown;
            if (onShow)
                onShow(box);
            // Show arrives before the box's own loop is running, so the click is queued rather
            // than made here. With the box as context the call is dropped if the box dies first,
            // and a box without a default button is left open.
            QPointer<QAbstractButton> button = box->defaultButton();
            QMetaObject::invokeMethod(
                box,
                [button] {
                    if (button)
                        button->click();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void tap(QWidget *window, QWidget *target)
{
    // The window must have been shown once, or it has no native handle to press on.
    QWindow *handle = window->windowHandle();
    const QPoint centre = target->mapTo(window, target->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, centre);
    // Pending layout is applied now, so the next tap maps its target's centre from current
    // geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 1, 2, 3, 4 the middle pair is at indexes 1 and 2, giving 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // With 150 values and p = 99, 148.5 rounds up to rank 149, index 148; the clamp keeps a tiny p
    // at rank 1.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

long vmRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the six characters of the label; strtol skips the padding and
        // stops at the unit. Without such a line the result is -1.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void report(const char *key, double value)
{
    // Six significant digits: 1234567 prints as 1.23457e+06.
    std::printf("%s %.6g\n", key, value);
    std::fflush(stdout);
}

void report(const char *key, const QString &value)
{
    std::printf("%s %s\n", key, value.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace Bench
