#pragma once

#include "KTExpression.h"

#include <QString>

// A compact one-line text of a tree, for tests and diagnostics:
//   invocation      (selector receiver arguments...), "!" after the selector when the send is safe
//   closure         (closure [names] body), names left out for none, body left out when absent
//   sequence        (seq e...)          index set (indexes e...)      environment (environment)
//   array           (array object selector e...)
//   assignment      (assign [names] e)  simple assignment (set name e)
//   identifier      name
//   constants       42  decimal(1.5)  'text'  nil  YES  NO  (keys 'a' 'b')  @ClassName  #selector  @output
// With locations, "@line:column" follows each node's head.
QString KTDumpExpression(const KTExpressionPtr &expression, bool withLocations = false);
QString KTDumpConstant(const KTConstantValue &value);
