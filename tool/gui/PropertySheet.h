// The property sheet of the tool: a dialog with tabs and OK, Cancel and Apply. A page
// builds its controls and fetches its data the first time it is shown; only pages created
// that way are checked and applied.
#pragma once

#include <QDialog>
#include <QWidget>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace vyr {

class CPropertySheet;

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& caption, QWidget* parent = nullptr);

  const QString& Caption() const { return m_strCaption; }
  bool IsCreated() const { return m_bCreated; }
  bool IsModified() const { return m_bModified; }
  // Marks the page as changed: it applies at the next OK or Apply.
  void SetModified(bool modified = true);
  // A page whose data could not be fetched: its controls are disabled, the sheet offers no
  // OK or Apply while it is shown, and it is never checked or applied, so that the empty
  // table it holds is never written over what the server has.
  void SetLoadFailed();
  bool LoadFailed() const { return m_bLoadFailed; }
  // Builds the controls and runs OnInitDialog, once.
  void EnsureCreated();

  // The field checks: false (after showing the message) keeps the sheet open on this page.
  virtual bool Validate() { return true; }
  // Carries the page's changes out.
  virtual void OnApply() {}

 protected:
  virtual void CreateControls() = 0;
  virtual void OnInitDialog() {}

 private:
  friend class CPropertySheet;
  QString m_strCaption;
  CPropertySheet* m_pSheet = nullptr;
  bool m_bCreated = false;
  bool m_bModified = false;
  bool m_bLoadFailed = false;
};

// A page's status line: plain text, wrapped onto as many lines as it needs (server refusals
// and the link's causes run long), selectable, framed like a read-only field.
QLabel* NewStatusLine(QWidget* parent, const char* objectName);

class CPropertySheet : public QDialog {
  Q_OBJECT

 public:
  explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr);

  // The page becomes a child of the sheet's tabs.
  void AddPage(CPropertyPage* page);
  // OK and Apply: checks every created page, then applies the modified ones. False when a
  // check failed (that page is then shown).
  bool ApplyPages();
  void UpdateApplyButton();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnOk();
  void CreateCurrentPage();
  // OK only where the page shown could be loaded.
  void UpdateOkButton();

  QTabWidget* m_pTabs;
  QDialogButtonBox* m_pButtons;
  QPushButton* m_pApply;
  std::vector<CPropertyPage*> m_vecPages;
  bool m_bShown = false;
};

}  // namespace vyr
