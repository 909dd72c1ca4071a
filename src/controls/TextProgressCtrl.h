// CTextProgressCtrl: a progress bar that paints its own two-colour bar and a
// centred caption (or the percentage when there is none), the text changing
// colour where the bar ends. It repaints only when the bar's pixel width
// changes. The position may be set from a worker thread; the repaint then
// happens on the control's own thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>

class CTextProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr, int ctrlId = 0);

    int SetBarPos(int position);  // the previous position
    int GetBarPos() const { return m_nPos.load(); }
    void SetBarRange(int minimum, int maximum);
    void GetBarRange(int& minimum, int& maximum) const { minimum = m_nMin; maximum = m_nMax; }
    void SetBarColour(uint32_t c) { m_crBar = c; }
    void SetBarBkColour(uint32_t c) { m_crBarBk = c; }
    void SetTextColour(uint32_t c) { m_crText = c; }
    void SetTextBarColour(uint32_t c) { m_crTextBar = c; }
    uint32_t GetBarColour() const { return m_crBar; }
    uint32_t GetBarBkColour() const { return m_crBarBk; }
    uint32_t GetTextColour() const { return m_crText; }
    uint32_t GetTextBarColour() const { return m_crTextBar; }
    void SetShowText(bool show);
    void SetStep(int step) { m_nStep = step; }
    int StepIt() { return SetBarPos(m_nPos.load() + m_nStep); }
    int OffsetPos(int n) { return SetBarPos(m_nPos.load() + n); }
    void SetCaption(const QString& text);
    QString Caption() const { return m_strCaption; }
    // The text painted now (caption or "n%").
    QString DisplayText() const;
    // The filled width for the current position (0 for an empty range).
    int BarWidth() const;
    int PaintCount() const { return m_nPaints; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void Redraw();
    std::atomic<int> m_nPos{0};
    int m_nStep = 1;
    int m_nMax = 100;
    int m_nMin = 0;
    QString m_strCaption;
    bool m_bShowText = true;
    std::atomic<int> m_nBarWidth{-1};
    uint32_t m_crBar = 0xFF8080;     // RGB(128,128,255)
    uint32_t m_crBarBk = 0xFFFFFF;
    uint32_t m_crText = 0x0000FF;    // RGB(255,0,0)
    uint32_t m_crTextBar = 0x0000FF;
    int m_nPaints = 0;
};
