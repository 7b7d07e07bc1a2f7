package com.pelorix.mobinfo.checks;

/** One look at the environment. May throw: the walker counts that as "could not look". */
interface Probe {
    Seen look(Sources sources);
}
