/// Umbrella header of the LumoTableStore client library: the data model (columns, rows,
/// serialize contexts, scan filters) and the table service operations.
/// \file
#ifndef KORA_LUMOTABLESTORE_H_
#define KORA_LUMOTABLESTORE_H_

#include "kora/ColumnFilter.h"
#include "kora/RowScanFilter.h"
#include "kora/TableColumn.h"
#include "kora/TableRow.h"
#include "kora/TableRowSerializeContext.h"
#include "kora/TableStore.h"

#endif  // KORA_LUMOTABLESTORE_H_
