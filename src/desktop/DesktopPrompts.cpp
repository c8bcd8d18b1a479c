/*
 * Puts every user prompt behind one interface with two implementations. TQtDesktopPrompts shows
 * real Qt message boxes and file dialogs with Turkish button captions. TScriptedPrompts shows
 * nothing: it records each call in lists guarded by one mutex and answers from queues filled
 * beforehand. Callers that take TDesktopPrompts can therefore be driven without a display.
 */
#include "desktop/DesktopPrompts.h"

#include "desktop/DesktopText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace calvora::desktop {

// ---------------------------------------------------------------- Qt dialogs

namespace {

// Plain, and any kind outside the switch, falls through to NoIcon.
QMessageBox::Icon IconOf(TMessageKind Kind) {
  switch (Kind) {
    case TMessageKind::Information:
      return QMessageBox::Information;
    case TMessageKind::Warning:
      return QMessageBox::Warning;
    case TMessageKind::Error:
      return QMessageBox::Critical;
    case TMessageKind::Plain:
      break;
  }
  return QMessageBox::NoIcon;
}

// Plain messages are titled with the application name instead of a severity word.
const char* CaptionOf(TMessageKind Kind) {
  switch (Kind) {
    case TMessageKind::Information:
      return "Bilgi";
    case TMessageKind::Warning:
      return "Uyari";
    case TMessageKind::Error:
      return "Hata";
    case TMessageKind::Plain:
      break;
  }
  return kApplicationTitle;
}

}  // namespace

void TQtDesktopPrompts::Message(QWidget* Parent, TMessageKind Kind, const std::string& Text) {
  QMessageBox box(IconOf(Kind), QString::fromUtf8(CaptionOf(Kind)), Q(Text), QMessageBox::Ok, Parent);
  // Only the Ok button exists, so its caption is the only one to translate.
  box.button(QMessageBox::Ok)->setText("Tamam");
  box.exec();
}

bool TQtDesktopPrompts::Confirm(QWidget* Parent, const std::string& Text) {
  QMessageBox box(QMessageBox::Question, "Onay", Q(Text), QMessageBox::Yes | QMessageBox::No, Parent);
  box.button(QMessageBox::Yes)->setText("Evet");
  box.button(QMessageBox::No)->setText(QString::fromUtf8("Hayır"));
  // No is the default, so pressing Enter declines; the result is true only when Yes was clicked.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::string TQtDesktopPrompts::PickFolder(QWidget* Parent, const std::string& Title, const std::string& StartDir) {
  // The dialog returns an empty string on cancel, so an empty result means no folder was chosen.
  return S(QFileDialog::getExistingDirectory(Parent, Q(Title), Q(StartDir),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
}

std::string TQtDesktopPrompts::PickFile(QWidget* Parent, const std::string& Title, const std::string& Filter,
                                        const std::string& StartDir) {
  return S(QFileDialog::getOpenFileName(Parent, Q(Title), Q(StartDir), Q(Filter)));
}

std::string TQtDesktopPrompts::PickSaveFile(QWidget* Parent, const std::string& Title,
                                            const std::string& SuggestedName, const std::string& DefaultExt) {
  QFileDialog dialog(Parent, Q(Title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontResolveSymlinks);
  // With a suffix set, a name typed without an extension gets DefaultExt appended; an empty
  // DefaultExt leaves names as typed.
  if (!DefaultExt.empty()) dialog.setDefaultSuffix(Q(DefaultExt));
  dialog.selectFile(Q(SuggestedName));
  // Both a cancelled dialog and an accepted one with no selection give an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  return S(dialog.selectedFiles().front());
}

bool TQtDesktopPrompts::OpenUrl(const std::string& Url) { return QDesktopServices::openUrl(QUrl(Q(Url))); }

bool TQtDesktopPrompts::OpenFile(const std::string& Path) {
  // fromLocalFile builds a file URL from a plain path, so spaces and other special characters are
  // not read as URL syntax.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(Path)));
}

std::string TQtDesktopPrompts::ReadClipboard() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  // A missing clipboard reads as empty text.
  return clipboard ? S(clipboard->text()) : std::string();
}

void TQtDesktopPrompts::QuitApplication() { QApplication::quit(); }

// ---------------------------------------------------------------- scripted

void TScriptedPrompts::Message(QWidget*, TMessageKind Kind, const std::string& Text) {
  // The lock lets tests read the recordings from another thread while the code under test calls
  // in.
  std::lock_guard<std::mutex> guard(FLock);
  FMessages.push_back({Kind, Text});
}

bool TScriptedPrompts::Confirm(QWidget*, const std::string& Text) {
  std::lock_guard<std::mutex> guard(FLock);
  FQuestions.push_back(Text);
  // Answers come out in the order AnswerConfirm queued them; once the queue is empty, every
  // question is declined.
  if (FConfirmAnswers.empty()) return false;
  const bool answer = FConfirmAnswers.front();
  FConfirmAnswers.pop_front();
  return answer;
}

std::string TScriptedPrompts::PickFolder(QWidget*, const std::string& Title, const std::string& StartDir) {
  std::lock_guard<std::mutex> guard(FLock);
  FFolderTitles.push_back(Title);
  FPickerStarts.push_back(StartDir);
  // An empty folder queue answers like a cancelled dialog.
  if (FFolderAnswers.empty()) return std::string();
  std::string folder = FFolderAnswers.front();
  FFolderAnswers.pop_front();
  return folder;
}

std::string TScriptedPrompts::PickFile(QWidget* Parent, const std::string& Title, const std::string& Filter,
                                       const std::string& StartDir) {
  // File picks share the folder queue and title list. The filter is then appended to the
  // start-directory entry just recorded, so start "D:\yedek" with filter "*.bak" is recorded as
  // "D:\yedek|*.bak".
  const std::string answer = PickFolder(Parent, Title, StartDir);
  std::lock_guard<std::mutex> guard(FLock);
  FPickerStarts.back() += "|" + Filter;
  return answer;
}

std::string TScriptedPrompts::PickSaveFile(QWidget* Parent, const std::string& Title,
                                           const std::string& SuggestedName, const std::string& DefaultExt) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Records name and extension joined by "|", for example "gunluk.bak|bak"; the answer comes
    // from the folder queue.
    FSaveSuggestions.push_back(SuggestedName + "|" + DefaultExt);
  }
  return PickFolder(Parent, Title);
}

bool TScriptedPrompts::OpenUrl(const std::string& Url) {
  std::lock_guard<std::mutex> guard(FLock);
  FOpened.push_back(Url);
  return true;
}

// Opened files land in the same list as URLs, so Opened() shows both in call order.
bool TScriptedPrompts::OpenFile(const std::string& Path) { return OpenUrl(Path); }

std::string TScriptedPrompts::ReadClipboard() {
  std::lock_guard<std::mutex> guard(FLock);
  return FClipboard;
}

void TScriptedPrompts::QuitApplication() {
  std::lock_guard<std::mutex> guard(FLock);
  ++FQuitCount;
}

void TScriptedPrompts::AnswerConfirm(bool Yes) {
  std::lock_guard<std::mutex> guard(FLock);
  FConfirmAnswers.push_back(Yes);
}

void TScriptedPrompts::AnswerFolder(const std::string& Path) {
  std::lock_guard<std::mutex> guard(FLock);
  FFolderAnswers.push_back(Path);
}

void TScriptedPrompts::SetClipboard(const std::string& Text) {
  std::lock_guard<std::mutex> guard(FLock);
  FClipboard = Text;
}

std::vector<TScriptedPrompts::TShown> TScriptedPrompts::Messages() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMessages;
}

std::string TScriptedPrompts::LastMessage() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMessages.empty() ? std::string() : FMessages.back().Text;
}

std::vector<std::string> TScriptedPrompts::Questions() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FQuestions;
}

std::vector<std::string> TScriptedPrompts::FolderTitles() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFolderTitles;
}

std::vector<std::string> TScriptedPrompts::SaveSuggestions() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSaveSuggestions;
}

std::vector<std::string> TScriptedPrompts::PickerStarts() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPickerStarts;
}

std::vector<std::string> TScriptedPrompts::Opened() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOpened;
}

int TScriptedPrompts::QuitCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FQuitCount;
}

// Empties only the recordings and the quit count; queued answers and the clipboard text stay as
// they are.
void TScriptedPrompts::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FMessages.clear();
  FQuestions.clear();
  FFolderTitles.clear();
  FSaveSuggestions.clear();
  FPickerStarts.clear();
  FOpened.clear();
  FQuitCount = 0;
}

}  // namespace calvora::desktop
