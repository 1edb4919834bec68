#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <vector>

namespace quorlai {

// The lines of one text as a list: the text is kept whole and a line is cut out of it only when a view
// asks for that row. A unified diff's added and removed lines carry a tint.
class TextLinesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { plain, unifiedDiff };
    // A longer line is shown cut short (and copied whole): drawing it would hold the view up.
    static constexpr int shownLineCap = 5000;

    explicit TextLinesModel(QString text, Kind kind = Kind::plain, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The line without its line break.
    QString line(int row) const;

private:
    QString m_text;
    Kind m_kind;
    // Where each line starts; one past the text's end closes the last.
    std::vector<qsizetype> m_starts;
};

// A long text shown line by line without wrapping, in the monospaced font. Every row has the same
// height, so only the rows on screen are laid out however long the text is. Lines are selected with
// the mouse or the keyboard; Ctrl+C copies them.
class TextLinesView : public QListView {
    Q_OBJECT

public:
    explicit TextLinesView(QString text, TextLinesModel::Kind kind = TextLinesModel::Kind::plain,
                           QWidget* parent = nullptr);

    TextLinesModel* linesModel() const { return m_model; }
    // The selected lines in order, joined by line breaks.
    QString selectedText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TextLinesModel* m_model;
};

} // namespace quorlai
