package com.pelorix.mobinfo.checks;

import static com.pelorix.mobinfo.checks.CheckCases.found;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class HookChecksTest {
    static final String[] NAMES = {"isHaveXposed", "isHaveSubstrate", "isHaveFrida"};

    static JSONObject run(CheckEnv env) {
        return HookChecks.run(env, NAMES);
    }

    static String maps(String path) {
        return FakeEnv.CLEAN_MAPS + "7d00000000-7d00100000 r-xp 00000000 fd:24 1234 " + path + "\n";
    }

    static String[] threads(String... extra) {
        String[] all = new String[FakeEnv.CLEAN_THREADS.length + extra.length];
        System.arraycopy(FakeEnv.CLEAN_THREADS, 0, all, 0, FakeEnv.CLEAN_THREADS.length);
        System.arraycopy(extra, 0, all, FakeEnv.CLEAN_THREADS.length, extra.length);
        return all;
    }

    static StackTraceElement[] stackWith(String cls, String method) {
        return new StackTraceElement[] {
            new StackTraceElement("com.pelorix.mobinfo.f", "a", "f.java", 12),
            new StackTraceElement(cls, method, null, -1),
            new StackTraceElement("android.app.ActivityThread", "main", "ActivityThread.java", 8),
        };
    }

    static Stream<Arguments> indicators() {
        String x = "isHaveXposed";
        String s = "isHaveSubstrate";
        String f = "isHaveFrida";
        return Stream.of(
                found(x, "class:de.robv.android.xposed.XposedBridge", true,
                        "class de.robv.android.xposed.XposedBridge"),
                found(x, "class:de.robv.android.xposed.XposedHelpers", true,
                        "class de.robv.android.xposed.XposedHelpers"),
                found(x, "stack:", stackWith("de.robv.android.xposed.XposedBridge", "main"),
                        "frame de.robv.android.xposed.XposedBridge.main"),
                found(x, "stack:", stackWith("org.lsposed.lspd.core.Main", "forkCommon"),
                        "frame org.lsposed.lspd.core.Main.forkCommon"),
                found(x, "stack:", stackWith("com.elderdrivers.riru.edxp.core.Main", "forkSystemServerPost"),
                        "frame com.elderdrivers.riru.edxp.core.Main.forkSystemServerPost"),
                found(x, "proc:maps", maps("/system/framework/XposedBridge.jar"),
                        "map /system/framework/XposedBridge.jar"),
                found(x, "proc:maps", maps("/system/lib64/libxposed_art.so"),
                        "map /system/lib64/libxposed_art.so"),
                found(x, "proc:maps", maps("/data/adb/modules/zygisk_lsposed/lib/arm64/liblspd.so"),
                        "map /data/adb/modules/zygisk_lsposed/lib/arm64/liblspd.so"),
                found(x, "proc:maps", maps("/system/lib64/libriru_edxp.so"),
                        "map /system/lib64/libriru_edxp.so"),
                found(x, "proc:maps", maps("/system/lib64/libriru_lsposed.so"),
                        "map /system/lib64/libriru_lsposed.so"),
                found(x, "file:/system/framework/XposedBridge.jar", "",
                        "file /system/framework/XposedBridge.jar"),
                found(x, "file:/system/lib/libxposed_art.so", "", "file /system/lib/libxposed_art.so"),
                found(x, "file:/system/lib64/libxposed_art.so", "",
                        "file /system/lib64/libxposed_art.so"),
                found(x, "file:/system/xposed.prop", "", "file /system/xposed.prop"),
                found(x, "package:de.robv.android.xposed.installer", true,
                        "package de.robv.android.xposed.installer"),
                found(x, "proc:maps", maps("/memfd:jit-cache-zygisk_lsposed (deleted)"),
                        "map /memfd:jit-cache-zygisk_lsposed (deleted)"),
                found(x, "package:org.meowcat.edxposed.manager", true,
                        "package org.meowcat.edxposed.manager"),
                found(x, "package:com.solohsu.android.edxp.manager", true,
                        "package com.solohsu.android.edxp.manager"),
                found(x, "package:org.lsposed.manager", true, "package org.lsposed.manager"),
                found(x, "package:io.github.lsposed.manager", true, "package io.github.lsposed.manager"),
                found(x, "package:me.weishu.exp", true, "package me.weishu.exp"),
                found(x, "package:io.va.exposed", true, "package io.va.exposed"),
                found(x, "package:top.canyie.dreamland.manager", true,
                        "package top.canyie.dreamland.manager"),

                found(s, "class:com.saurik.substrate.MS", true, "class com.saurik.substrate.MS"),
                found(s, "stack:", stackWith("com.saurik.substrate.MS$2", "invoked"),
                        "frame com.saurik.substrate.MS$2.invoked"),
                found(s, "proc:maps", maps("/data/app/com.saurik.substrate-1/lib/arm/libsubstrate.so"),
                        "map /data/app/com.saurik.substrate-1/lib/arm/libsubstrate.so"),
                found(s, "proc:maps", maps("/system/lib/libsubstrate-dvm.so"),
                        "map /system/lib/libsubstrate-dvm.so"),
                found(s, "file:/system/lib/libsubstrate.so", "", "file /system/lib/libsubstrate.so"),
                found(s, "file:/system/lib/libsubstrate-dvm.so", "",
                        "file /system/lib/libsubstrate-dvm.so"),
                found(s, "package:com.saurik.substrate", true, "package com.saurik.substrate"),

                found(f, "proc:maps", maps("/data/local/tmp/re.frida.server/frida-agent-64.so"),
                        "map /data/local/tmp/re.frida.server/frida-agent-64.so"),
                found(f, "proc:maps", maps("/memfd:frida-agent-64.so (deleted)"),
                        "map /memfd:frida-agent-64.so (deleted)"),
                found(f, "proc:maps", maps("/data/app/~~a/com.x-b/lib/arm64/libfrida-gadget.so"),
                        "map /data/app/~~a/com.x-b/lib/arm64/libfrida-gadget.so"),
                found(f, "proc:maps", maps("/data/local/tmp/libFrida.so"), "map /data/local/tmp/libFrida.so"),
                found(f, "threads:", threads("gum-js-loop"), "thread gum-js-loop"),
                found(f, "threads:", threads("gmain"), "thread gmain"),
                found(f, "threads:", threads("gdbus"), "thread gdbus"),
                found(f, "threads:", threads("pool-frida"), "thread pool-frida"),
                found(f, "threads:", threads("frida-helper-3"), "thread frida-helper-3"),
                found(f, "file:/data/local/tmp/frida-server", "", "file /data/local/tmp/frida-server"),
                found(f, "file:/data/local/tmp/re.frida.server", "",
                        "file /data/local/tmp/re.frida.server"),
                found(f, "file:/system/bin/frida-server", "", "file /system/bin/frida-server"),
                found(f, "file:/system/xbin/frida-server", "", "file /system/xbin/frida-server"),
                found(f, "proc:net/tcp", TCP_HEADER
                        + "   0: 0100007F:69A2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  2000 0 41 1\n",
                        "port 27042"),
                found(f, "proc:net/tcp6", TCP_HEADER
                        + "   0: 00000000000000000000000000000000:69A2 00000000000000000000000000000000:0000 0A"
                        + " 00000000:00000000 00:00000000 00000000  2000 0 42 1\n",
                        "port 27042"));
    }

    static final String TCP_HEADER = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when"
            + " retrnsmt   uid  timeout inode\n";

    @ParameterizedTest(name = "{0}: {3}")
    @MethodSource("indicators")
    void eachIndicatorIsFoundAndNamed(String check, String key, Object value, String evidence) {
        CheckCases.assertFoundAlone(HookChecksTest::run, NAMES, check, key, value, evidence);
    }

    @Test
    void cleanPhoneFindsNothingAndBlindReadersCannotTell() {
        CheckCases.assertCleanAndBlind(HookChecksTest::run, NAMES);
    }

    static Stream<Arguments> tcpTables() {
        return Stream.of(
                Arguments.of("listening on 27042", "0: 0100007F:69A2 00000000:0000 0A 0 0 0", true),
                Arguments.of("columns apart by runs of blanks", "  0:\t0100007F:69A2  00000000:0000\t 0A",
                        true),
                Arguments.of("27042 connected, not listening", "0: 0100007F:69A2 0100007F:9C40 01 0 0 0",
                        false),
                Arguments.of("the remote side is 27042", "0: 0100007F:9C40 0100007F:69A2 0A 0 0 0", false),
                Arguments.of("another port", "0: 0100007F:1F90 00000000:0000 0A 0 0 0", false),
                Arguments.of("header only", TCP_HEADER, false),
                Arguments.of("garbage", "0: nonsense:zz 0 0A\n\n:::", false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tcpTables")
    void listeningPortIsReadFromTheTcpTable(String name, String table, boolean expected) {
        assertEquals(expected, HookChecks.listensOn(table, 27042));
    }

    static Stream<Arguments> mapsLines() {
        return Stream.of(
                Arguments.of("a file", "7f00-7f01 r-xp 00000000 fd:05 2331   /system/lib64/libc.so\n",
                        List.of("/system/lib64/libc.so")),
                Arguments.of("no path", "7f00-7f01 rw-p 00000000 00:00 0\n", List.of()),
                Arguments.of("no path, trailing spaces", "7f00-7f01 rw-p 00000000 00:00 0      \n", List.of()),
                Arguments.of("a label", "7f00-7f01 rw-p 00000000 00:00 0  [anon:libc_malloc]", List.of("[anon:libc_malloc]")),
                Arguments.of("a path with spaces", "7f00-7f01 r--p 00000000 00:05 12 /memfd:jit-cache (deleted)\n",
                        List.of("/memfd:jit-cache (deleted)")),
                Arguments.of("the same path twice",
                        "7f00-7f01 r--p 00000000 fd:05 9 /a.so\n7f01-7f02 r-xp 00001000 fd:05 9 /a.so\n",
                        List.of("/a.so")),
                Arguments.of("a short line and an empty one", "7f00-7f01 r--p\n\n", List.of()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("mapsLines")
    void mappedPathsAreTheSixthColumn(String name, String maps, List<String> expected) {
        assertEquals(expected, new ArrayList<>(Sources.distinctPaths(maps)));
    }

    @Test
    void aClassFoundStillCountsWhenOtherSourcesCannotBeRead() {
        JSONObject result = run(FakeEnv.throwing().with("class:com.saurik.substrate.MS", true));
        assertEquals("1", result.optString("isHaveSubstrate"));
        assertEquals("-1", result.optString("isHaveFrida"));
    }
}
