// CLabelHyperLink: a label that shows a hand cursor while the mouse is over
// it and opens its link when clicked (nothing without a link).
#pragma once

#include <QLabel>

#include <cstdint>

class CLabelHyperLink : public QLabel {
    Q_OBJECT
public:
    explicit CLabelHyperLink(QWidget* parent = nullptr);
    void SetLink(const QString& link) { m_strLink = link; update(); }
    QString Link() const { return m_strLink; }
    void SetTextColour(uint32_t colorRef);
    void SetBkColour(uint32_t colorRef);
    bool IsHover() const { return m_bHover; }

signals:
    void linkOpened(const QString& link);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void ApplyPalette();
    uint32_t m_crText = 0;
    uint32_t m_crBack;
    bool m_bHover = false;
    QString m_strLink;
};
