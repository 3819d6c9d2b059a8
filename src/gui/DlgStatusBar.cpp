/*
 * Keeps each pane as a QLabel owned by the bar, recorded in m_panes with its id, style and given
 * width. Every layout change goes through Rebuild, which takes all labels out and adds them back
 * in pane order. Stretch panes go in as normal widgets filling the left side; the others go in as
 * fixed-width permanent widgets on the right. Setters ignore an index outside the panes, and
 * getters then return 0, empty or null.
 */
#include "DlgStatusBar.h"

#include <QLabel>

CDlgStatusBar::CDlgStatusBar(QWidget* parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(true);
}

CDlgStatusBar::~CDlgStatusBar() = default;

bool CDlgStatusBar::SetIndicators(const std::vector<unsigned>& ids)
{
    // Old labels leave the bar before they are deleted, so SetIndicators can be called again to
    // replace all panes.
    for (auto& p : m_panes) {
        removeWidget(p.Label);
        delete p.Label;
    }
    m_panes.clear();
    for (unsigned id : ids) {
        PaneInfo p;
        p.Id = id;
        p.Label = new QLabel(this);
        p.Label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        p.Label->setTextFormat(Qt::PlainText);
        m_panes.push_back(p);
    }
    Rebuild();
    return true;
}

void CDlgStatusBar::SetPaneInfo(int index, unsigned id, unsigned style, int width)
{
    if (index < 0 || index >= PaneCount())
        return;
    PaneInfo& p = m_panes[static_cast<size_t>(index)];
    p.Id = id;
    p.Style = style;
    p.Width = width;
    Rebuild();
}

void CDlgStatusBar::Rebuild()
{
    for (auto& p : m_panes)
        removeWidget(p.Label);
    for (auto& p : m_panes) {
        // Limits left by an earlier FitPane are lifted; otherwise a pane turned to stretch would
        // keep its fixed width.
        if (p.Style & SBPS_STRETCH) {
            p.Label->setMinimumWidth(0);
            p.Label->setMaximumWidth(QWIDGETSIZE_MAX);
            addWidget(p.Label, 1);
        } else {
            FitPane(p);
            addPermanentWidget(p.Label, 0);
        }
        // removeWidget hid the label, so it is shown again.
        p.Label->show();
    }
}

void CDlgStatusBar::FitPane(PaneInfo& p)
{
    // The width given is in device pixels: undo the screen's scale. A text
    // that the font makes wider widens the pane, so that it shows whole.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // Example: width 100 at ratio 2 gives 50. A text whose hint is 70 widens the pane to 70, while
    // an empty text leaves it at 50.
    const int given = qMax(0, qRound(p.Width / ratio));
    const int needed = p.Label->text().isEmpty() ? 0 : p.Label->sizeHint().width();
    p.Label->setFixedWidth(qMax(given, needed));
}

void CDlgStatusBar::SetPaneText(int index, const std::u16string& text)
{
    if (index < 0 || index >= PaneCount())
        return;
    PaneInfo& p = m_panes[static_cast<size_t>(index)];
    p.Label->setText(QString::fromStdU16String(text));
    if (!(p.Style & SBPS_STRETCH))
        FitPane(p);
    p.Label->repaint();
}

std::u16string CDlgStatusBar::GetPaneText(int index) const
{
    if (QLabel* l = Pane(index))
        return l->text().toStdU16String();
    return {};
}

unsigned CDlgStatusBar::PaneId(int index) const
{
    return (index >= 0 && index < PaneCount()) ? m_panes[static_cast<size_t>(index)].Id : 0;
}

unsigned CDlgStatusBar::PaneStyleOf(int index) const
{
    return (index >= 0 && index < PaneCount()) ? m_panes[static_cast<size_t>(index)].Style : 0;
}

int CDlgStatusBar::PaneWidth(int index) const
{
    return (index >= 0 && index < PaneCount()) ? m_panes[static_cast<size_t>(index)].Width : 0;
}

QLabel* CDlgStatusBar::Pane(int index) const
{
    return (index >= 0 && index < PaneCount()) ? m_panes[static_cast<size_t>(index)].Label : nullptr;
}

bool CDlgStatusBar::OnIdleUpdateCmdUI(bool /*disableIfNoHandler*/)
{
    return isVisible() && parentWidget() != nullptr;
}
