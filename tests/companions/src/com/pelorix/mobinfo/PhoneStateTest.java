package com.pelorix.mobinfo;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import quillmar.harness.DeviceContext;
import quillmar.standins.Framework;

/**
 * "idv" and "radio" on Android 13, under each permission the app may hold: the data network
 * type with either phone-state permission, the IMEI asked with READ_PHONE_STATE and given where
 * the platform lets the app read it. The stand-ins read their SDK level once, so this class
 * runs at 33 alone.
 */
class PhoneStateTest {
    private static final String BASIC = "android.permission.READ_BASIC_PHONE_STATE";
    private static final String PHONE = "android.permission.READ_PHONE_STATE";

    @BeforeAll
    static void android13() throws Exception {
        Framework.install(device("", false));
    }

    @AfterAll
    static void forgetTheDevice() {
        Framework.install(null);
    }

    private static JSONObject device(String permissions, boolean identifierAccess)
            throws Exception {
        JSONObject telephony = new JSONObject()
                .put("imei", "356938035643809").put("meid", "A0000041C2D2B1")
                .put("networkType", 13).put("identifierAccess", identifierAccess);
        JSONArray granted = new JSONArray();
        for (String permission : permissions.split(" ")) {
            if (!permission.isEmpty()) granted.put(permission.equals("basic") ? BASIC : PHONE);
        }
        return new JSONObject().put("sdk", 33).put("telephony", telephony)
                .put("permissions", granted);
    }

    @ParameterizedTest(name = "{0}, identifier access {1}")
    @CsvSource({
        // permissions, identifierAccess, idv, meid, radio
        "'',    false, '', '', ''",
        "basic, false, '', '', LTE",
        "phone, false, '', '', LTE",
        "phone, true, 356938035643809, A0000041C2D2B1, LTE",
        "basic, true, '', '', LTE",
    })
    void identifiersAndRadio(String permissions, boolean identifierAccess, String idv,
            String meid, String radio) throws Exception {
        Framework.install(device(permissions, identifierAccess));
        DeviceContext context = new DeviceContext();
        JSONObject identifiers = a.a(context);
        assertEquals(idv, identifiers.getString("a"), "idv");
        assertEquals(meid, identifiers.getString("b"), "meid");
        assertEquals(radio, a.c(context), "radio");
    }
}
