// The main dialog's status bar: a row of panes that the dialog sets itself.
// The first pane with the stretch style takes the rest of the bar; the others
// keep their width in device pixels, whatever the screen's scale, and grow
// only where the font needs more room to show their text whole.
#pragma once

#include <QStatusBar>
#include <string>
#include <vector>

class QLabel;

class CDlgStatusBar : public QStatusBar {
    Q_OBJECT
public:
    enum PaneStyle : unsigned { SBPS_NORMAL = 0x0000, SBPS_STRETCH = 0x0800 };

    explicit CDlgStatusBar(QWidget* parent = nullptr);
    ~CDlgStatusBar() override;

    // Replaces the panes by one per indicator id, all normal and empty.
    bool SetIndicators(const std::vector<unsigned>& ids);
    // Sets a pane's id, style and width (device pixels; ignored when stretching).
    void SetPaneInfo(int index, unsigned id, unsigned style, int width);
    void SetPaneText(int index, const std::u16string& text);
    std::u16string GetPaneText(int index) const;
    int PaneCount() const { return static_cast<int>(m_panes.size()); }
    unsigned PaneId(int index) const;
    unsigned PaneStyleOf(int index) const;
    // Width the pane was given, in device pixels (its least width).
    int PaneWidth(int index) const;
    QLabel* Pane(int index) const;

    // The idle command update of control bars: the dialog sets its panes
    // itself, so a visible bar with a parent only acknowledges it. Returns
    // whether the bar took part (visible and parented).
    bool OnIdleUpdateCmdUI(bool disableIfNoHandler);

private:
    struct PaneInfo {
        QLabel* Label = nullptr;
        unsigned Id = 0;
        unsigned Style = SBPS_NORMAL;
        int Width = 0;
    };
    void Rebuild();
    void FitPane(PaneInfo& p);
    std::vector<PaneInfo> m_panes;
};
