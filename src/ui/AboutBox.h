#pragma once

// "Informazioni": product name, version and build, and who made it.

#include <QDialog>

class QLabel;

namespace varlisk {

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);

    QLabel* VersionLabel() const { return fVersion; }
    QLabel* BuildLabel() const { return fBuild; }

    // "3.0.0" and "Build (3.0.0.7)" for version 3.0.0, build number 7.
    static QString VersionText();
    static QString BuildText();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* fVersion = nullptr;
    QLabel* fBuild = nullptr;
};

} // namespace varlisk
