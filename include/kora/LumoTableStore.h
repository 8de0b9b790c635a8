/// Umbrella header of the LumoTableStore client library: the data model (columns, rows,
/// serialize contexts, scan filters), the table service operations and the codes of their
/// answers, client objects and their call listener, and the version.
/// \file
#ifndef KORA_LUMOTABLESTORE_H_
#define KORA_LUMOTABLESTORE_H_

#include "kora/CallListener.h"
#include "kora/CallOutcome.h"
#include "kora/Client.h"
#include "kora/ColumnFilter.h"
#include "kora/Result.h"
#include "kora/RowScanFilter.h"
#include "kora/ServiceCode.h"
#include "kora/TableColumn.h"
#include "kora/TableRow.h"
#include "kora/TableRowSerializeContext.h"
#include "kora/TableStore.h"
#include "kora/Version.h"

#endif  // KORA_LUMOTABLESTORE_H_
