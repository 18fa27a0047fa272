#include "app/ScriptListModel.h"

#include "app/WidgetText.h"
#include "autosend/Autosend.h"

TScriptListModel::TScriptListModel(const TAutosendEngine& engine, QObject* parent)
    : QAbstractListModel(parent), FEngine(engine) {}

int TScriptListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows themselves have no children.
    return parent.isValid() ? 0 : static_cast<int>(FEngine.Lines().size());
}

QVariant TScriptListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto& lines = FEngine.Lines();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= lines.size()) return {};
    return BytesToDisplay(lines[static_cast<std::size_t>(index.row())]);
}

// The reset makes views drop their old indexes and ask again.
void TScriptListModel::Reload() {
    beginResetModel();
    endResetModel();
}
