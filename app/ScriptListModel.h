// The autosend script as a list model for ListBox1: the rows are read from
// the engine's lines, so a script of millions of lines shows at once.
#pragma once

#include <QAbstractListModel>

class TAutosendEngine;

class TScriptListModel : public QAbstractListModel {
  public:
    TScriptListModel(const TAutosendEngine& engine, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The engine's lines were replaced.
    void Reload();

  private:
    const TAutosendEngine& FEngine;
};
