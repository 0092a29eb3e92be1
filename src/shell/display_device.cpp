#include "shell/display_device.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "shell/main_window.h"
#include "shell/visualizer.h"

namespace zarno::shell {
namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr int kDbusTimeoutMs = 500;

}  // namespace

DisplayDevice::~DisplayDevice() {
  // Windows are the application's; at unload only the D-Bus inhibition may be left.
  releaseScreenSaver();
}

bool DisplayDevice::initDisplay(QSize screenSize) { return modes_.initDisplay({screenSize.width(), screenSize.height()}); }

bool DisplayDevice::enter(Visualizer& visualizer, QWidget* mainWindow, int32_t width, int32_t height, bool eightBit) {
  if (!modes_.available() || findMode(width, height) < 0) return false;
  bitsPerPixel_ = eightBit ? 8 : 16;
  QScreen* screen = mainWindow != nullptr ? mainWindow->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  frameSize_ = {width, height};
  auto* window = new FrameView(visualizer, FrameView::Role::FullScreen);
  window->setObjectName("ZarnoFullScreen");
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setWindowTitle(mainWindow != nullptr ? mainWindow->windowTitle() : QString(kProductName));
  window->setModeSize(QSize(width, height));
  window->setCursor(Qt::BlankCursor);
  // The screen and its geometry are set before showing, so that full screen also works without
  // a window manager; with one, the full-screen state keeps panels out of the way.
  window->setScreen(screen);
  window->setGeometry(screen->geometry());
  window->showFullScreen();
  window->raise();
  window->activateByProgram();
  window->setFocus();
  window_ = window;
  inhibitScreenSaver();
  return true;
}

void DisplayDevice::leave() {
  if (window_ != nullptr) {
    FrameView* window = window_;
    // Cleared before hiding, so code run by the hide already finds no full-screen window.
    window_ = nullptr;
    window->hide();
    // Leaving may come from the window's own input (the middle button, Esc).
    window->deleteLater();
  }
  releaseScreenSaver();
}

void DisplayDevice::release() {
  leave();
  modes_.release();
}

void DisplayDevice::inhibitScreenSaver() {
  // One inhibition at a time: a second request would overwrite the first cookie, which is needed
  // to lift it.
  if (screenSaverCookie_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Only a desktop that offers the service is asked; nothing is started for it.
  if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kScreenSaverService))
    return;
  QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, "Inhibit");
  call << QString(kProductName) << QString("Full screen visualisation");
  // The call blocks, but for at most 500 ms. Without a valid reply no cookie is kept, and full
  // screen goes on regardless.
  QDBusReply<uint> reply = bus.call(call, QDBus::Block, kDbusTimeoutMs);
  if (reply.isValid()) screenSaverCookie_ = reply.value();
}

void DisplayDevice::releaseScreenSaver() {
  if (!screenSaverCookie_) return;
  const uint32_t cookie = *screenSaverCookie_;
  // Forgotten before the call, so the release is attempted once whatever the outcome.
  screenSaverCookie_.reset();
  // The destructor also comes through here, possibly after the application object is gone; the bus
  // is then left alone.
  if (QCoreApplication::instance() == nullptr) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, "UnInhibit");
  call << cookie;
  bus.call(call, QDBus::Block, kDbusTimeoutMs);
}

}  // namespace zarno::shell
