/*
 * Asks for a name and creator before a bene goes into the library, with a moving picture of it
 * meanwhile. runSaveDialog() drives it: it builds the dialog around the caller's record, reads the
 * typed texts back after OK, and only then changes the record and hands it to the library. The
 * dialog itself only reads that record. The picture runs on its own path: the control's timer asks
 * for a repaint, and the repaint calls back into paintPreview(), which renders one frame and draws
 * it.
 */
#include "ui/save_bene_dialog.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "library/library_files.h"
#include "visual/surface_drawing.h"
#include "ui/bene_mailer.h"
#include "ui/dialog_helpers.h"

namespace zarno::ui {
namespace {

// Limits two different units: the fields count UTF-16 units, while typedName() and typedCreator()
// count UTF-8 bytes. 200 times "é" fits the field but is 400 bytes, so limited() cuts it to 254
// bytes, or 127 characters.
constexpr int kMaxTypedLength = 255;
constexpr size_t kMaxUserName = 256;
constexpr int32_t kPreviewT = 256;

// At most `limit` bytes of UTF-8, not cutting a character.
std::string limited(const QString& text, size_t limit) {
  std::string bytes = text.toStdString();
  if (bytes.size() <= limit) return bytes;
  // bytes[cut] is the first byte left out. While it is a continuation byte (10xxxxxx), its
  // character started earlier, so the cut moves back to the lead byte: "abc€" with limit 4 is cut
  // at 3 and gives "abc".
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  bytes.resize(cut);
  return bytes;
}

QString text(std::string_view bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

// The password database is asked first, then the USER variable; with neither the name stays empty.
std::string loggedOnUserName() {
  std::string name;
  passwd entry{};
  passwd* found = nullptr;
  // The strings in `entry` point into this buffer, so the name has to be copied out before it goes
  // away.
  std::vector<char> buffer(16384);
  // getpwuid_r() also returns 0 when the user has no entry and then leaves `found` null, so both
  // are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    name = found->pw_name;
  } else if (const char* user = std::getenv("USER")) {
    name = user;
  }
  if (name.size() > kMaxUserName) name.resize(kMaxUserName);
  return name;
}

PreviewControl::PreviewControl(Painter paintPreview, QWidget* parent) : QFrame(parent), paint_(std::move(paintPreview)) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setObjectName(QString::number(kSavePreviewId));
  timer_.start(kIntervalMs, this);
}

void PreviewControl::paintEvent(QPaintEvent* event) {
  // The base class draws the frame and finishes with its own painter before a second one is opened
  // on the widget; contentsRect() then keeps the picture inside the frame.
  QFrame::paintEvent(event);
  QPainter painter(this);
  paint_(painter, contentsRect());
}

void PreviewControl::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    // update() only queues a repaint, so ticks that arrive during a slow frame merge into one
    // instead of piling up.
    update();
  } else {
    QFrame::timerEvent(event);
  }
}

// The helpers, library and record are kept by reference and must outlive the dialog.
SaveBeneDialog::SaveBeneDialog(DialogHelpers& dialogs, library::BeneLibrary& library, const library::BeneRecord& record,
                               PreviewSource source, std::string mailAddress, QWidget* parent)
    : QDialog(parent),
      dialogs_(dialogs),
      library_(library),
      record_(record),
      source_(std::move(source)),
      mailAddress_(std::move(mailAddress)) {
  setWindowTitle("Save Bene Expression");
  setObjectName("103");
  // layOut() has to come last, because it places the widgets that the three steps before it
  // create.
  preparePreview();
  createFields();
  createButtons();
  layOut();
}

void SaveBeneDialog::preparePreview() {
  // A renderer of its own at a quarter of the picture's pixels.
  auto preview = std::make_unique<render::BeneRenderer>();
  std::string beneText(record_.beneTextOrEmpty());
  language::ParseError error;
  const std::string name(record_.nameText());
  // An empty source picture counts as no picture.
  const surface::ImageSurface* picture =
      source_.sourceImage != nullptr && !source_.sourceImage->isEmpty() ? source_.sourceImage : nullptr;
  // preview_ is set only when the bene both parses and initialises. Otherwise it stays null, the
  // parse error is dropped without a message, and paintPreview() shows black; saving is still
  // possible.
  if (preview->loadBene(name.c_str(), beneText, error) &&
      preview->initRenderer(kPreviewSize, kPreviewSize, kPreviewDivisor, kPreviewT, picture)) {
    preview_ = std::move(preview);
  }
  // The control is made even without a renderer, since layOut() places it unconditionally.
  previewControl_ = new PreviewControl([this](QPainter& painter, const QRect& area) { paintPreview(painter, area); }, this);
  previewControl_->setMinimumSize(kPreviewSize / kPreviewDivisor + 4, kPreviewSize / kPreviewDivisor + 4);
}

void SaveBeneDialog::createFields() {
  // The name: a list of the saved names in name order, editable.
  name_ = new QComboBox(this);
  name_->setObjectName(QString::number(kSaveNameId));
  name_->setEditable(true);
  // Enter would otherwise add the typed text to the list, which is meant to hold saved names only.
  name_->setInsertPolicy(QComboBox::NoInsert);
  // The view is only needed to read the names in order; the box keeps its own copies.
  library::BeneView view;
  view.attach(&library_);
  view.setSort(library::SortKey::Name, true);
  view.rebuild();
  for (size_t i = 0; i < view.count(); ++i) {
    if (const library::BeneRecord* saved = view.record(i)) name_->addItem(text(saved->nameText()));
  }
  // Set after the list is filled: the first item added to an empty box becomes current and would
  // overwrite the text.
  name_->setEditText(text(record_.nameText()));
  name_->lineEdit()->setMaxLength(kMaxTypedLength);
  creator_ = new QLineEdit(this);
  creator_->setObjectName(QString::number(kSaveCreatorId));
  creator_->setMaxLength(kMaxTypedLength);
  // The logged-on user is suggested only for a null creator, not for one that is merely empty.
  creator_->setText(text(record_.creator() != nullptr ? record_.creatorText() : loggedOnUserName()));
}

void SaveBeneDialog::createButtons() {
  ok_ = new QPushButton("OK", this);
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  send_ = new QPushButton("&Send", this);
  send_->setObjectName(QString::number(kSaveSendId));
  // OK goes through confirm() instead of straight to accept(), so that the replace question can
  // still keep the dialog open.
  connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(send_, &QPushButton::clicked, this, [this] { sendBene(); });
}

void SaveBeneDialog::layOut() {
  auto* nameLabel = new QLabel("&Name", this);
  nameLabel->setBuddy(name_);
  auto* creatorLabel = new QLabel("&Creator", this);
  creatorLabel->setBuddy(creator_);
  auto* fields = new QGridLayout;
  fields->addWidget(nameLabel, 0, 0);
  fields->addWidget(name_, 0, 1);
  fields->addWidget(creatorLabel, 1, 0);
  fields->addWidget(creator_, 1, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(send_);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addLayout(fields, 1);
  top->addLayout(buttons);

  auto* note = new QLabel("If you find a cool Bene, send it to me by pressing the Send button", this);
  note->setWordWrap(true);
  auto* notes = new QVBoxLayout;
  notes->addWidget(note);
  notes->addWidget(new QLabel(QString("(Sends mail to %1)").arg(text(mailAddress_)), this));
  notes->addStretch();
  auto* previewColumn = new QVBoxLayout;
  previewColumn->addWidget(new QLabel("Preview", this));
  previewColumn->addWidget(previewControl_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(notes, 1);
  bottom->addLayout(previewColumn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(bottom, 1);
}

SaveBeneDialog::~SaveBeneDialog() = default;

void SaveBeneDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The suggested name is selected, so that typing a name replaces it.
  name_->setFocus(Qt::OtherFocusReason);
  name_->lineEdit()->selectAll();
}

// The lookup in confirm(), the mail and the final save all take the name from here, so they agree
// on the same shortened text.
std::string SaveBeneDialog::typedName() const { return limited(name_->currentText(), kMaxTypedLength); }

std::string SaveBeneDialog::typedCreator() const { return limited(creator_->text(), kMaxTypedLength); }

void SaveBeneDialog::paintPreview(QPainter& painter, const QRect& area) {
  if (preview_ == nullptr || area.isEmpty()) {
    painter.fillRect(area, Qt::black);
    return;
  }
  // The copy comes before rendering so that the frame sees the current sound. The function is
  // optional, and calling an empty std::function would throw.
  if (source_.copySoundDataForPreview) source_.copySoundDataForPreview();
  preview_->renderBene(0, 0, false);
  ++previewFrames_;
  const surface::ImageSurface& surface = preview_->currentSurface();
  // The canvas is reused until the area changes size. The pixel pointer below is fetched anew for
  // each frame, as a new image has new memory.
  if (canvas_.size() != area.size()) canvas_ = QImage(area.size(), QImage::Format_RGB32);
  visual::FrameTarget target;
  target.pixels = reinterpret_cast<uint32_t*>(canvas_.bits());
  // The stride counts pixels, not bytes: a line of 512 bytes at 4 bytes a pixel gives 128.
  target.stride = static_cast<int32_t>(canvas_.bytesPerLine() / 4);
  target.frameWidth = area.width();
  target.frameHeight = area.height();
  target.output = {0, 0, area.width(), area.height()};
  const visual::Tiling tiling = visual::tileLayout(target.output, surface.width(), surface.height(), true, false, false);
  // A new QImage has undefined contents, so a failed draw must not leave the canvas as it is.
  if (!visual::drawSurface(surface, tiling, target)) canvas_.fill(Qt::black);
  painter.drawImage(area.topLeft(), canvas_);
}

// Builds a separate record from the typed texts, so sending changes neither the record being saved
// nor the library.
void SaveBeneDialog::sendBene() {
  library::BeneRecord mail;
  mail.setName(typedName());
  mail.setBene(record_.beneTextOrEmpty());
  mail.setCreator(typedCreator());
  mailBene(dialogs_, mail, mailAddress_);
}

void SaveBeneDialog::confirm() {
  const std::string name = typedName();
  const int32_t found = library_.findRecord(name, std::nullopt);
  const library::BeneRecord* existing = found >= 0 ? library_.record(static_cast<size_t>(found)) : nullptr;
  // A record marked deleted is replaced without a question; only a live one of that name asks. Any
  // answer but Yes returns to the open dialog with the typed text intact.
  if (existing != nullptr && existing->deleted() == 0 &&
      dialogs_.showMessage("Replace Existing Bene?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) !=
          QMessageBox::Yes) {
    return;
  }
  accept();
}

bool runSaveDialog(DialogHelpers& dialogs, library::BeneLibrary& library, std::unique_ptr<library::BeneRecord>& record,
                   PreviewSource source, const std::string& mailAddress, std::string* savedName) {
  if (record == nullptr) return false;
  std::string name;
  std::string creator;
  {
    // The dialog refers to *record, so this block ends its life before the record is changed and
    // given away; the typed texts are copied out first.
    SaveBeneDialog dialog(dialogs, library, *record, std::move(source), mailAddress, dialogs.owner());
    if (dialogs.showDialog(dialog) != QDialog::Accepted) return false;
    name = dialog.typedName();
    creator = dialog.typedCreator();
  }
  // An empty name stays empty rather than becoming "Unnamed".
  record->setName(std::string_view(name));
  record->setCreator(std::string_view(creator));
  // The typed name and creator are already in the record here, and a failed add returns false
  // without undoing that or saving the library.
  if (!library.addRecord(record, true)) return false;
  saveBeneLibrary(library);
  // The name comes from the local copy because the record now belongs to the library.
  if (savedName != nullptr) *savedName = name;
  return true;
}

}  // namespace zarno::ui
