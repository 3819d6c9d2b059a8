// A sprite viewer window: one per viewed file, with a toolbar (scale,
// colour / black-and-white, the 256-point variant, palette) over a scrolling
// view of the picture. Each window owns a copy of the file's bytes and lives
// on its own until it is closed, or until its owner (the main window) goes.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <vector>

#include "BKTextViewer.h"

class QAction;
class QComboBox;
class QToolBar;
class CSprView;

// Toolbar items and their texts in the string table.
enum SprCommandId : uint32_t {
    ID_SPR_COLOR_MODE = 32771,
    ID_SPR_BW_MODE = 32772,
    ID_SPR_PALETTE = 32773,
    ID_SPR_SCALE = 32774,
};

// The parts of a viewer that are built in turn; a part that cannot be made
// stops the building with a line to the debug output.
enum class SprBuildStep { None, ToolBar, ScaleCombo, PaletteCombo, View, Screen };

class CSprWnd : public QMainWindow {
    Q_OBJECT
public:
    // Takes the buffer; size is the file's length (the buffer may be longer).
    CSprWnd(std::vector<uint8_t>&& data, uint64_t size, QWidget* owner);
    ~CSprWnd() override;

    // Builds the toolbar and the view, sizes the window to a picture of 512
    // by 256 device pixels at scale 1 and centres it on the screen. False,
    // after a line to the debug output, when a part cannot be made.
    bool Create(const QString& caption);

    void OnSize(int deviceWidth, int deviceHeight);
    void OnSelScale(int index);
    void OnSelPalette(int index);
    void OnColorMode();
    void OnBW256Mode();
    void UpdateToolBarButtons();

    CSprView* View() const { return ViewPtr; }
    QToolBar* ToolBar() const { return ToolBarPtr; }
    QComboBox* ScaleCombo() const { return ScaleComboPtr; }
    QComboBox* PaletteCombo() const { return PaletteComboPtr; }
    QAction* ColorModeAction() const { return ColorAction; }
    QAction* BW256ModeAction() const { return BWAction; }
    int GetScale() const { return Scale; }
    int GetBaseWidth() const { return BaseWidth; }
    int GetBaseHeight() const { return BaseHeight; }
    int GetToolbarHeight() const { return ToolbarHeight; }

    // Makes one building step fail, for tests of the failure path.
    static void FailStepForTests(SprBuildStep step) { FailingStep = step; }

private:
    bool BuildToolBar();
    QComboBox* BuildCombo(SprCommandId id, int width, const char16_t* failure);
    void ResizeToView(int deviceWidth, int deviceHeight);
    void CentreOnScreen();
    double DeviceRatio() const;
    static bool Fails(SprBuildStep step);

    std::vector<uint8_t> Data;
    uint64_t DataSize = 0;
    int ViewWidth = 0;
    int ViewHeight = 0;
    int BaseWidth = 512;
    int BaseHeight = 256;
    int Scale = 1;
    int VScrollWidth = 0;
    int HScrollHeight = 0;
    int ToolbarHeight = 0;
    CSprView* ViewPtr = nullptr;
    QToolBar* ToolBarPtr = nullptr;
    QComboBox* PaletteComboPtr = nullptr;
    QComboBox* ScaleComboPtr = nullptr;
    QAction* ColorAction = nullptr;
    QAction* BWAction = nullptr;
    QFont ComboFont;

    static SprBuildStep FailingStep;
};

// Opens the sprite viewer windows of a main window: each a tool window owned
// by it, so that they close with it.
class CSprWindowOpener : public IBKSpriteOpener {
public:
    explicit CSprWindowOpener(QWidget* owner) : Owner(owner) {}

    bool OpenSprite(std::vector<uint8_t>&& data, uint64_t size, const std::u16string& name) override;

    // The windows still open, oldest first.
    std::vector<CSprWnd*> OpenWindows() const;
    // Closes every window still open.
    void CloseAll();

private:
    QWidget* Owner;
    std::vector<QPointer<CSprWnd>> Windows;
};
