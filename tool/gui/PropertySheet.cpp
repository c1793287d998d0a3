/*
 * Builds a tabbed dialog whose pages are created on first view and written back together. Showing
 * the sheet or changing tabs runs EnsureCreated on the current page; SetModified on a page has the
 * sheet turn Apply on or off; OK and Apply both run ApplyPages, and only OK then closes. A page
 * that failed to load keeps its modified flag false and is skipped by both passes of ApplyPages.
 */
#include "tool/gui/PropertySheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vyr {

CPropertyPage::CPropertyPage(const QString& caption, QWidget* parent)
    : QWidget(parent), m_strCaption(caption) {}

void CPropertyPage::SetModified(bool modified) {
  m_bModified = modified && !m_bLoadFailed;
  // There is no sheet until AddPage sets it, and a page may be marked before that.
  if (m_pSheet != nullptr) m_pSheet->UpdateApplyButton();
}

void CPropertyPage::SetLoadFailed() {
  m_bLoadFailed = true;
  // A change marked before the failure is dropped too, so it cannot keep Apply enabled.
  m_bModified = false;
  setEnabled(false);
  setToolTip(
      tr("This page could not be loaded from the server, so nothing on it is written. "
         "Close the sheet and open it again once the server answers."));
  if (m_pSheet != nullptr) m_pSheet->UpdateApplyButton();
}

void CPropertyPage::EnsureCreated() {
  if (m_bCreated) return;
  // Set before the work, so a second call that arrives while OnInitDialog is still fetching
  // returns at once and does not build the controls twice.
  m_bCreated = true;
  CreateControls();
  OnInitDialog();
}

QLabel* NewStatusLine(QWidget* parent, const char* objectName) {
  auto* line = new QLabel(parent);
  line->setObjectName(objectName);
  // QLabel otherwise guesses the format, and server text that looks like markup would be rendered
  // instead of shown as sent.
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  line->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  line->setMargin(3);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  return line;
}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  m_pTabs = new QTabWidget(this);
  m_pTabs->setObjectName("tabs");
  layout->addWidget(m_pTabs);
  m_pButtons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  m_pButtons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  m_pButtons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
  m_pButtons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  m_pButtons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  m_pApply = m_pButtons->button(QDialogButtonBox::Apply);
  m_pApply->setObjectName("applyButton");
  // "&Add ->" and "&Add/Update" on the pages own Alt+A.
  m_pApply->setText(tr("A&pply"));
  m_pApply->setEnabled(false);
  layout->addWidget(m_pButtons);
  connect(m_pButtons, &QDialogButtonBox::accepted, this, &CPropertySheet::OnOk);
  connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Apply does not have the accept role, so the accepted signal does not cover it and it needs its
  // own connection.
  connect(m_pApply, &QPushButton::clicked, this, [this] { ApplyPages(); });
  connect(m_pTabs, &QTabWidget::currentChanged, this, [this] { CreateCurrentPage(); });
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  // Set before addTab: on a sheet already shown, adding the first tab creates the page inside that
  // call, and its SetModified needs the sheet.
  page->m_pSheet = this;
  m_vecPages.push_back(page);
  m_pTabs->addTab(page, page->Caption());
}

void CPropertySheet::showEvent(QShowEvent* event) {
  // CreateCurrentPage returns while this is false, so it has to be set first.
  m_bShown = true;
  CreateCurrentPage();
  QDialog::showEvent(event);
}

void CPropertySheet::CreateCurrentPage() {
  // Adding the first tab makes it current before the sheet is shown: not created yet.
  if (!m_bShown) return;
  if (auto* page = qobject_cast<CPropertyPage*>(m_pTabs->currentWidget())) page->EnsureCreated();
  // Comes after EnsureCreated, since a page's first load can fail there and OK then has to be
  // disabled.
  UpdateOkButton();
}

void CPropertySheet::UpdateOkButton() {
  auto* page = qobject_cast<CPropertyPage*>(m_pTabs->currentWidget());
  m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(page == nullptr || !page->LoadFailed());
}

bool CPropertySheet::ApplyPages() {
  // All checks come before the first write: if page one passes and page two is refused, page one
  // is not written either.
  for (CPropertyPage* page : m_vecPages) {
    if (!page->IsCreated() || page->LoadFailed()) continue;
    if (!page->Validate()) {
      m_pTabs->setCurrentWidget(page);
      return false;
    }
  }
  for (CPropertyPage* page : m_vecPages) {
    if (!page->IsCreated() || page->LoadFailed() || !page->IsModified()) continue;
    page->OnApply();
    // Also refreshes Apply, which is disabled once no modified page is left.
    page->SetModified(false);
  }
  return true;
}

void CPropertySheet::UpdateApplyButton() {
  bool modified = false;
  for (CPropertyPage* page : m_vecPages) modified = modified || page->IsModified();
  m_pApply->setEnabled(modified);
}

void CPropertySheet::OnOk() {
  // Enter presses OK even where its button is disabled.
  auto* page = qobject_cast<CPropertyPage*>(m_pTabs->currentWidget());
  if (page != nullptr && page->LoadFailed()) return;
  if (ApplyPages()) accept();
}

}  // namespace vyr
