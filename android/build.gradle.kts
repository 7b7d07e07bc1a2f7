// The component as an Android library module: the Java layer's own classes, libquillmar-lib.so
// built from the top-level CMakeLists.txt for four ABIs, and the keep rules that the app's R8
// applies (consumer-rules.pro; in the AAR, proguard.txt). See docs/android.md.
plugins {
    id("com.android.library")
}

// The receiving server's build constants, as quillmar-keygen prints them, from Gradle
// properties (~/.gradle/gradle.properties, or -P on the command line). Without them the library
// is built with the development pair of keys/dev/, and CMake warns that its private key is public.
val buildConstants = listOf("QUILLMAR_PUBLIC_KEY_TEXT", "QUILLMAR_IV_TEXT").mapNotNull { name ->
    providers.gradleProperty(name).orNull?.takeIf { it.isNotBlank() }?.let { "-D$name=$it" }
}

android {
    namespace = "com.pelorix.mobinfo"
    compileSdk = 35
    ndkVersion = "27.2.12479018"

    defaultConfig {
        // Android 9 (API level 28) is the oldest release the library and its checks support.
        minSdk = 28
        consumerProguardFiles("consumer-rules.pro")
        ndk {
            abiFilters += listOf("arm64-v8a", "armeabi-v7a", "x86", "x86_64")
        }
        externalNativeBuild {
            cmake {
                arguments += listOf("-DANDROID_STL=c++_static") + buildConstants
                targets += "quillmar-lib"
            }
        }
    }

    externalNativeBuild {
        cmake {
            path = file("../CMakeLists.txt")
            version = "3.22.1"
        }
    }

    compileOptions {
        sourceCompatibility = JavaVersion.VERSION_11
        targetCompatibility = JavaVersion.VERSION_11
    }
}
