// Plain script objects: InitPlainObject gives an object the class "Object",
// the ordinary property hooks and the shared "[[Object]]" prototype.
#pragma once

class BRObjectBase;

void InitPlainObject(BRObjectBase* obj);
// Lets the value layer below make plain objects (weak references) through InitPlainObject.
void InstallPlainObjectHook();
