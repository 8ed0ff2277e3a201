#pragma once

#include <QLabel>

// A picture control: shows a pixmap and reports clicks.
class PictureBox : public QLabel {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    // Whether anything answers its clicks: only then is it more than a picture.
    bool isClickable() const;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
