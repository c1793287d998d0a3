/*
 * Asks the server for one user's accounting summary of a month and shows it as a table that can be
 * sorted and copied. The Search button and the Enter key both lead to OnSearch, which checks the
 * name, queries off the GUI thread into m_table and has ShowRows rebuild the tree from it. The
 * tree holds only copies, so sorting leaves m_table in the server's order. CreateControls has to
 * run before OnInitDialog, which fills the controls it makes.
 */
#include "tool/gui/SumQueryPage.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "tool/core/FieldChecks.h"
#include "tool/core/HostSettings.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"

namespace vyr {

namespace {

// A result row: numbers sort as numbers, and the total row stays last in either order.
class CSummaryItem : public QTreeWidgetItem {
 public:
  CSummaryItem(const QStringList& texts, bool total) : QTreeWidgetItem(texts), m_bTotal(total) {}

  // Qt swaps the operands for a descending sort, so a row that is to stay last must count as the
  // greatest when ascending and as the smallest when descending.
  bool operator<(const QTreeWidgetItem& other) const override {
    const Qt::SortOrder order = treeWidget()->header()->sortIndicatorOrder();
    // The cast holds because ShowRows puts nothing but CSummaryItem rows into the tree.
    const bool otherTotal = static_cast<const CSummaryItem&>(other).m_bTotal;
    // With a plain row on the left and the total on the right this gives true when ascending and
    // false when descending, which places the total last both times.
    if (m_bTotal != otherTotal) return otherTotal == (order == Qt::AscendingOrder);
    const int column = treeWidget()->sortColumn();
    bool a = false;
    bool b = false;
    const qulonglong x = text(column).toULongLong(&a);
    const qulonglong y = other.text(column).toULongLong(&b);
    // As numbers 9 comes before 10, as text "10" would come before "9". An empty cell or one with
    // other characters does not convert, and the pair is then compared as text.
    if (a && b) return x < y;
    return text(column) < other.text(column);
  }

 private:
  bool m_bTotal;
};

}  // namespace

CSumQuery::CSumQuery(QWidget* parent) : CPropertyPage(tr("Query Account Summary"), parent) {}

void CSumQuery::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel(tr("This option queries the Acct Summary logs created by VyrRadius."), this));
  auto* query = new QHBoxLayout;
  query->addWidget(new QLabel(tr("Username:"), this));
  m_pUserName = new QLineEdit(this);
  m_pUserName->setObjectName("userName");
  query->addWidget(m_pUserName);
  query->addWidget(new QLabel(tr("Date:"), this));
  m_pMonth = new QComboBox(this);
  m_pMonth->setObjectName("month");
  query->addWidget(m_pMonth);
  m_pYear = new QComboBox(this);
  m_pYear->setObjectName("year");
  query->addWidget(m_pYear);
  m_pSearch = new QPushButton(tr("Search"), this);
  m_pSearch->setObjectName("search");
  m_pSearch->setDefault(true);
  query->addWidget(m_pSearch);
  query->addStretch();
  layout->addLayout(query);
  auto* group = new QGroupBox(tr("Results:"), this);
  auto* groupLayout = new QVBoxLayout(group);
  m_pResults = new QTreeWidget(group);
  m_pResults->setObjectName("results");
  m_pResults->setRootIsDecorated(false);
  // Lets several rows be marked for CopyRows.
  m_pResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pResults->setSortingEnabled(true);
  m_pResults->sortByColumn(-1, Qt::AscendingOrder);  // the server's order until one is chosen
  auto* copy = new QAction(tr("&Copy"), m_pResults);
  copy->setObjectName("copyRows");
  copy->setShortcut(QKeySequence::Copy);
  // The shortcut works only while the table has the focus, so the copy key in the username field
  // still copies the text there.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &CSumQuery::CopyRows);
  m_pResults->addAction(copy);
  // The menu is made from the actions added to the table, so the one action serves both menu and
  // shortcut.
  m_pResults->setContextMenuPolicy(Qt::ActionsContextMenu);
  groupLayout->addWidget(m_pResults);
  layout->addWidget(group, 1);
  connect(m_pSearch, &QPushButton::clicked, this, &CSumQuery::OnSearch);
  // Has to stay last: findChildren goes through all levels, but a widget created after this line
  // would not have its Enter key caught.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CSumQuery::OnInitDialog() {
  const QDate today = QDate::currentDate();
  // Each year goes in at the top, so the newest is first in the list.
  for (int year = 1995; year <= today.year(); ++year) m_pYear->insertItem(0, QString::number(year));
  // The box keeps the first year inserted, 1995, as its current one while others are put above it,
  // so the present year must be chosen explicitly.
  m_pYear->setCurrentText(QString::number(today.year()));
  for (const char* month : MonthNames()) m_pMonth->addItem(QString::fromLatin1(month));
  // QDate counts months from 1 and the array from 0: March is month 3 and entry 2.
  m_pMonth->setCurrentText(QString::fromLatin1(MonthNames()[today.month() - 1]));
  m_pResults->setColumnCount(CSummaryTable::kColumns);
  QStringList headings;
  for (const char* heading : CSummaryTable::Headings()) headings << QString::fromLatin1(heading);
  m_pResults->setHeaderLabels(headings);
  for (int column = 0; column < CSummaryTable::kColumns; ++column) {
    m_pResults->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    m_pResults->setColumnWidth(column, 70);
  }
  m_pSearch->setFocus();
}

bool CSumQuery::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Return is the main key, Enter the one on the keypad. Returning true ends the event here, so
    // the key does not also reach the focused control or a default button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnSearch();
      return true;
    }
  }
  return CPropertyPage::eventFilter(watched, event);
}

void CSumQuery::OnSearch() {
  const std::string user = m_pUserName->text().toStdString();
  const std::string month = m_pMonth->currentText().toStdString();
  const std::string year = m_pYear->currentText().toStdString();
  // Cleared before the checks, so a refused name leaves an empty table and not the last user's
  // figures under the new name.
  m_pResults->clear();
  m_table.Clear();
  if (user.empty()) {
    ShowMessage(this, tr("You must specify a username."));
    return;
  }
  // The request is "user;month;year": a ";" in the name would shift the month and year.
  const std::string reason = UncarriedReason(CarriedField::SummaryUser, user);
  if (!reason.empty()) {
    ShowMessage(this, QString::fromStdString(UncarriedMessage("Username", reason)),
                MsgIcon::Warning);
    return;
  }
  CAdminLink link = HostLink();
  // Tells a server that closed without a word from one that answered with no rows: both give
  // result 0.
  bool answered = false;
  // The lambda works on locals by reference; they stay valid because OffThread hands back the
  // result before this function goes on.
  const int result =
      OffThread([&] { return m_table.QuerySummary(link, user, month, year, &answered); });
  if (result != 0) {
    // Shows what m_table holds after the failure, without a total, since the sums could be
    // incomplete.
    ShowRows();
    // The link's failure, or else the server's "ERROR": no summary for that month.
    const std::string why =
        link.LastFailure() != LinkFailure::None ? FailureText(link) : NoSummaryText(month, year);
    ShowMessage(this, tr("Error Retrieving Data!") + "\r\n\r\n" + QString::fromStdString(why),
                MsgIcon::Error);
  } else {
    // Added after the query so that it covers all rows, and kept in m_table so that ShowRows
    // treats it like the others.
    m_table.AddSummaryRow(m_table.TotalLine());
    ShowRows();
    if (!answered) {
      ShowMessage(this, QString::fromStdString(SilenceText(link.Target())), MsgIcon::Warning);
    }
  }
  AutoSizeColumns();
}

void CSumQuery::CopyRows() {
  QList<QTreeWidgetItem*> rows = m_pResults->selectedItems();
  // With nothing selected the whole table is copied, the total row included.
  if (rows.isEmpty()) {
    for (int i = 0; i < m_pResults->topLevelItemCount(); ++i) rows << m_pResults->topLevelItem(i);
  }
  // The selection comes in no promised order; the top-level index is the row's present place, so
  // the copy follows the sorting on screen.
  std::sort(rows.begin(), rows.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return m_pResults->indexOfTopLevelItem(a) < m_pResults->indexOfTopLevelItem(b);
  });
  QStringList lines;
  QStringList cells;
  for (int column = 0; column < CSummaryTable::kColumns; ++column) {
    cells << m_pResults->headerItem()->text(column);
  }
  lines << cells.join('\t');
  for (QTreeWidgetItem* row : rows) {
    cells.clear();
    for (int column = 0; column < CSummaryTable::kColumns; ++column) cells << row->text(column);
    lines << cells.join('\t');
  }
  // Tabs between cells and a line break after each row let the text paste into a spreadsheet. One
  // selected row gives two lines, as the headings always come first.
  QGuiApplication::clipboard()->setText(lines.join('\n') + '\n');
}

void CSumQuery::ShowRows() {
  m_pResults->clear();
  for (const CSummaryTable::Row& row : m_table.Rows()) {
    QStringList texts;
    for (const std::string& text : row) texts << QString::fromStdString(text);
    // The total is known only by its first cell. If that text changed in the table, the row would
    // lose both its bold look and its fixed place at the end.
    const bool total = row[0] == "Total:";
    auto* item = new CSummaryItem(texts, total);
    for (int column = 0; column < CSummaryTable::kColumns; ++column) {
      item->setTextAlignment(column, Qt::AlignCenter);
      if (total) {
        QFont font = item->font(column);
        font.setBold(true);
        item->setFont(column, font);
        item->setBackground(column, m_pResults->palette().alternateBase());
      }
    }
    // The tree owns the item from here on and deletes it at the next clear().
    m_pResults->addTopLevelItem(item);
  }
}

void CSumQuery::AutoSizeColumns() {
  // Keeps the steps between from being painted; nothing may return before updates are switched on
  // again below.
  m_pResults->setUpdatesEnabled(false);
  const int last = CSummaryTable::kColumns - 1;
  for (int column = 0; column <= last; ++column) {
    int contents = 0;
    for (int row = 0; row < m_pResults->topLevelItemCount(); ++row) {
      const QModelIndex index = m_pResults->model()->index(row, column);
      contents = std::max(contents, m_pResults->sizeHintForIndex(index).width());
    }
    // The last column is measured by its cells alone, the others are also kept wide enough for
    // their headings.
    const int width = column == last
                          ? contents
                          : std::max(contents, m_pResults->header()->sectionSizeHint(column));
    // A measured width of 60 becomes 75 and one of 100 becomes 105, so no column ends up narrower
    // than 75.
    m_pResults->setColumnWidth(column, width < 70 ? 75 : width + 5);
  }
  m_pResults->setUpdatesEnabled(true);
  // The sheet grows (within the screen) until the last column, Elapsed, shows whole.
  const int missing = m_pResults->header()->length() - m_pResults->viewport()->width();
  QWidget* top = window();
  if (missing > 0 && top != nullptr && top->isVisible()) {
    int widest = top->width() + missing + 4;
    if (QScreen* screen = top->screen()) {
      widest = std::min(widest, screen->availableGeometry().width());
    }
    top->resize(widest, top->height());
  }
}

}  // namespace vyr
