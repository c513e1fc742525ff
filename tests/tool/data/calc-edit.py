#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Edits spreadsheets in LibreOffice Calc as a user would and saves them:
#   calc-edit.py SOURCE TARGET CELL TEXT [SOURCE TARGET CELL TEXT ...]
# opens SOURCE, selects CELL, types TEXT into it (through Calc's input, so
# the cell's format decides what the text becomes) and saves the document
# as TARGET, in the format its extension names. Needs soffice and python3-uno.
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


pipe = "qor-calc-edit-%d" % os.getpid()
office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore", "--nologo",
                           "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
for _ in range(600):
    try:
        ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        break
    except Exception:
        time.sleep(0.1)
else:
    sys.exit("calc-edit.py: soffice did not answer")
desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
dispatcher = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
for source, target, cell, text in zip(*[iter(sys.argv[1:])] * 4):
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                       (prop("Hidden", True),))
    frame = doc.getCurrentController().getFrame()
    dispatcher.executeDispatch(frame, ".uno:GoToCell", "", 0, (prop("ToPoint", cell),))
    dispatcher.executeDispatch(frame, ".uno:EnterString", "", 0, (prop("StringName", text),))
    kind = "calc8" if target.endswith(".ods") else "Calc Office Open XML"
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)), (prop("FilterName", kind),))
    doc.close(True)
try:
    desktop.terminate()
except Exception:
    pass  # gone already
office.wait(timeout=60)
