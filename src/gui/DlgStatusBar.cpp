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
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    for (auto& p : m_panes) {
        if (p.Style & SBPS_STRETCH) {
            p.Label->setMinimumWidth(0);
            p.Label->setMaximumWidth(QWIDGETSIZE_MAX);
            addWidget(p.Label, 1);
        } else {
            // The width is in device pixels: undo the screen's scale.
            p.Label->setFixedWidth(qMax(0, qRound(p.Width / ratio)));
            addPermanentWidget(p.Label, 0);
        }
        p.Label->show();
    }
}

void CDlgStatusBar::SetPaneText(int index, const std::u16string& text)
{
    if (QLabel* l = Pane(index)) {
        l->setText(QString::fromStdU16String(text));
        l->repaint();
    }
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
