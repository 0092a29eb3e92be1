/*
 * Edits the setup of a master link and a slave link that the dialog holds by reference. OK runs
 * confirm(), which parses the port, resolves machine names through lookUp() and applies the result
 * to the links, closing the dialog only when each step has succeeded. While a slow lookup runs,
 * lookingUp_ makes confirm() and reject() do nothing, because lookUp() spins a nested event loop
 * inside confirm().
 */
#include "ui/master_slave_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcutEvent>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <future>

#include "ui/dialog_helpers.h"

namespace zarno::ui {
namespace {

// The limit is set on both machine fields and applied again when confirm() reads them. It counts
// QString characters, not bytes.
constexpr int kMaxMachineLength = 255;

}  // namespace

// Signs, hexadecimal and empty text fail the conversion, while a number outside the port range
// converts but is refused by isLinkPort(). So " 4000 " gives 4000, and "0x10" and "70000" give
// nothing.
std::optional<int> parsePortField(const QString& text) {
  bool isNumber = false;
  const uint port = text.trimmed().toUInt(&isNumber, 10);
  if (!isNumber || !net::isLinkPort(port)) return std::nullopt;
  return static_cast<int>(port);
}

MasterSlaveDialog::MasterSlaveDialog(DialogHelpers& dialogs, net::MasterLink& master, net::SlaveLink& slave, QWidget* parent,
                                     net::MachineLookup lookup)
    : QDialog(parent), dialogs_(dialogs), masterLink_(master), slaveLink_(slave), lookup_(std::move(lookup)) {
  setWindowTitle("Master/Slave Setup");
  setObjectName("107");

  master_ = new QCheckBox("This machine is a &Master", this);
  master_->setObjectName(QString::number(kMasterCheckId));
  master_->setChecked(master.enabled());
  machine_ = new QLineEdit(this);
  machine_->setObjectName(QString::number(kSlaveMachineEditId));
  machine_->setMaxLength(kMaxMachineLength);
  if (master.slaveMachine()) machine_->setText(QString::fromStdString(*master.slaveMachine()));
  auto* machineLabel = new QLabel("Slave machine name or IP &address", this);
  machineLabel->setBuddy(machine_);

  slave_ = new QCheckBox("This machine is a &Slave", this);
  slave_->setObjectName(QString::number(kSlaveCheckId));
  slave_->setChecked(slave.enabled());
  port_ = new QLineEdit(QString::number(static_cast<uint>(slave.port())), this);
  port_->setObjectName(QString::number(kPortEditId));
  auto* portLabel = new QLabel("Socket Number", this);
  portLabel->setBuddy(port_);
  // The slave listens on every interface; this narrows whom it takes benes from.
  acceptFrom_ = new QLineEdit(QString::fromStdString(slave.acceptFrom()), this);
  acceptFrom_->setObjectName(QString::number(kAcceptFromEditId));
  acceptFrom_->setMaxLength(kMaxMachineLength);
  acceptFrom_->setPlaceholderText("any machine");
  auto* acceptFromLabel = new QLabel("Take benes only &from (name or IP address)", this);
  acceptFromLabel->setBuddy(acceptFrom_);

  auto* masterGroup = new QGroupBox("Master", this);
  auto* masterLayout = new QVBoxLayout(masterGroup);
  masterLayout->addWidget(master_);
  masterLayout->addWidget(machineLabel);
  masterLayout->addWidget(machine_);

  auto* slaveGroup = new QGroupBox("Slave", this);
  auto* slaveLayout = new QGridLayout(slaveGroup);
  slaveLayout->addWidget(slave_, 0, 0, 1, 2);
  slaveLayout->addWidget(portLabel, 1, 0);
  slaveLayout->addWidget(port_, 1, 1);
  slaveLayout->addWidget(new QLabel("Must be same on Master and Slave", this), 2, 0, 1, 2);
  slaveLayout->addWidget(acceptFromLabel, 3, 0, 1, 2);
  slaveLayout->addWidget(acceptFrom_, 4, 0, 1, 2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK goes to confirm() rather than straight to accept(), so a failed step can leave the dialog
  // open with the typed text intact.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { confirm(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The filter must sit on the boxes themselves, since a mnemonic's shortcut event is delivered to
  // the widget that owns it.
  master_->installEventFilter(this);
  slave_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(masterGroup);
  layout->addWidget(slaveGroup);
  layout->addWidget(buttons);
}

net::NameLookup MasterSlaveDialog::lookUp(const std::string& machine) {
  // std::async copies the function and the name, so the worker thread shares neither with the
  // dialog.
  std::future<net::NameLookup> answer = std::async(std::launch::async, lookup_, machine);
  // An address or a name in the hosts file answers at once; only a slower answer is waited for
  // with the event loop running and the dialog closed to input.
  if (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // Set before the nested loop starts, because disabling the widgets does not stop a close
    // request from the window system, which QDialog turns into reject().
    lookingUp_ = true;
    setEnabled(false);
    QEventLoop waiting;
    QTimer poll;
    // The future cannot signal Qt, so a timer checks it every 10 ms with a zero wait. An answer
    // that takes 120 ms outlasts the first 50 ms wait and is picked up by the next tick after it
    // arrives.
    connect(&poll, &QTimer::timeout, &waiting, [&] {
      if (answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) waiting.quit();
    });
    poll.start(10);
    waiting.exec();
    setEnabled(true);
    lookingUp_ = false;
  }
  // The answer is ready on both paths here, so get() does not block; it rethrows anything the
  // lookup threw.
  return answer.get();
}

bool MasterSlaveDialog::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QCheckBox*>(watched);
  // An ambiguous shortcut, where several widgets share the mnemonic, takes the default path so
  // that no box is ticked by a key that could mean another widget.
  if (box == nullptr || event->type() != QEvent::Shortcut || static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
    return QDialog::eventFilter(watched, event);
  }
  box->setFocus(Qt::ShortcutFocusReason);
  box->toggle();
  // Returning true keeps the event from the check box, whose own handling would click it a second
  // time and undo the toggle.
  return true;
}

void MasterSlaveDialog::reject() {
  if (!lookingUp_) QDialog::reject();
}

// Leaves through accept() only at the end; each earlier return keeps the dialog open. An unusable
// port stops it before either link is touched, even when both boxes are clear.
void MasterSlaveDialog::confirm() {
  if (lookingUp_) return;
  const std::optional<int> port = parsePortField(port_->text());
  if (!port) return;
  if (master_->isChecked()) {
    const std::string machine = machine_->text().left(kMaxMachineLength).toStdString();
    // The lookup finishes before configure() is entered, so the link is handed a completed answer
    // and the event loop has already stopped running.
    if (!masterLink_.configure(machine, *port, lookUp(machine))) {
      dialogs_.showMessage("Unable to Initialize Master", QMessageBox::Ok, QMessageBox::Warning);
      return;
    }
  }
  masterLink_.setEnabled(master_->isChecked());
  const std::string acceptFrom = acceptFrom_->text().trimmed().left(kMaxMachineLength).toStdString();
  if (slave_->isChecked()) {
    if (!slaveLink_.prepare(*port)) {
      dialogs_.showMessage("Unable to Listen to Slave Port", QMessageBox::Ok, QMessageBox::Warning);
      return;
    }
    slaveLink_.setEnabled(true);
    // A machine that cannot be resolved or a port that cannot be had has shown its own
    // message; the slave stays off and the dialog open, so another can be typed.
    const net::NameLookup accepted = acceptFrom.empty() ? net::NameLookup{} : lookUp(acceptFrom);
    // The order matters: the accepted machine is set before start(), and a refusal there
    // short-circuits, so the slave never starts listening with a filter that was not taken.
    if (!slaveLink_.setAcceptFrom(acceptFrom, accepted) || !slaveLink_.start()) {
      slaveLink_.setEnabled(false);
      return;
    }
  } else {
    slaveLink_.setEnabled(false);
    // With the slave off the name is stored without being resolved, so a machine that is
    // unreachable now does not block OK.
    slaveLink_.rememberAcceptFrom(acceptFrom);
  }
  accept();
}

}  // namespace zarno::ui
