// Our own windowless UI layer: include this for everything.
#pragma once
#include "ui/ui_base.h"
#include "ui/ui_builder.h"
#include "ui/ui_container.h"
#include "ui/ui_control.h"
#include "ui/ui_controls.h"
#include "ui/ui_driver.h"
#include "ui/ui_list.h"
#include "ui/ui_manager.h"
#include "ui/ui_render.h"
#include "ui/ui_tree.h"
#include "ui/ui_window.h"
