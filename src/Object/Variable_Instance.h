// The instance built-in variables: getter and setter pairs over the fields of
// the instance that is self, registered first in the built-in table.
#pragma once

void RegisterInstanceBuiltinVariables();
