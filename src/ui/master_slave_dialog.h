#pragma once
// Master/Slave Setup (dialog 107): whether this machine sends benes to a slave (and which), whether
// it listens as a slave (and to whom), and the one port both ends use.

#include <optional>

#include <QDialog>

#include "net/master_link.h"
#include "net/name_lookup.h"
#include "net/slave_link.h"

class QCheckBox;
class QLineEdit;

namespace zarno::ui {

class DialogHelpers;

inline constexpr int kMasterCheckId = 135;
inline constexpr int kSlaveCheckId = 136;
inline constexpr int kPortEditId = 137;
inline constexpr int kSlaveMachineEditId = 138;
// The machine a slave takes benes from ("SlaveAcceptFrom"); empty: any.
inline constexpr int kAcceptFromEditId = 140;

// The port typed into the dialog: a decimal number 1..65535, blanks around it allowed.
std::optional<int> parsePortField(const QString& text);

class MasterSlaveDialog : public QDialog {
 public:
  // Machines are looked up with `lookup` on a thread of their own: a resolver that takes its
  // time holds up neither the picture nor the rest of the user interface.
  MasterSlaveDialog(DialogHelpers& dialogs, net::MasterLink& master, net::SlaveLink& slave, QWidget* parent = nullptr,
                    net::MachineLookup lookup = net::lookUpMachine);

  QCheckBox* masterCheck() const { return master_; }
  QCheckBox* slaveCheck() const { return slave_; }
  QLineEdit* portEdit() const { return port_; }
  QLineEdit* machineEdit() const { return machine_; }
  QLineEdit* acceptFromEdit() const { return acceptFrom_; }

 protected:
  // Not while a machine is being looked up: OK is under way.
  void reject() override;
  // A check box's mnemonic ticks it at once: Qt's animated click ticks it 100 ms later, and an
  // Enter typed within them would take the box as it was.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void confirm();
  // The lookup's answer, the event loop running meanwhile.
  net::NameLookup lookUp(const std::string& machine);

  DialogHelpers& dialogs_;
  net::MasterLink& masterLink_;
  net::SlaveLink& slaveLink_;
  net::MachineLookup lookup_;
  bool lookingUp_ = false;
  QCheckBox* master_ = nullptr;
  QCheckBox* slave_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* machine_ = nullptr;
  QLineEdit* acceptFrom_ = nullptr;
};

}  // namespace zarno::ui
